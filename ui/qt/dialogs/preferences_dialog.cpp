#include "ui/qt/dialogs/preferences_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/dialogs/preferences/page_widget.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// The strip above the page with the page's name in large bold letters.
class HeaderStrip final : public QWidget {
 public:
  explicit HeaderStrip(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(18);
    setFont(f);
    setFixedHeight(fontMetrics().height() + 12);
  }
  void set_title(const QString& title) {
    title_ = title;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, height() - 1, width(), height() - 1);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, title_);
  }

 private:
  QString title_;
};

}  // namespace

PreferencesDialog::PreferencesDialog(QWidget* owner, int page)
    : QDialog(owner), form_(open_form()) {
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setObjectName(QStringLiteral("pages"));
  int tree_width = 0;
  for (int i = 0; i < kPreferencesPageCount; ++i) {
    const QString name = ui_qstring(preferences_page(i).name);
    tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
    tree_width = std::max(tree_width, tree_->fontMetrics().horizontalAdvance(name));
  }
  tree_->setFixedWidth(tree_width + 32);

  auto* header = new HeaderStrip(this);
  header_ = header;
  stack_ = new QStackedWidget(this);
  ok_ = new QPushButton(this);
  cancel_ = new QPushButton(this);
  apply_ = new QPushButton(this);
  ok_->setDefault(true);
  apply_->setEnabled(false);
  set_captions(this, kPreferencesTemplate, {tree_, ok_, cancel_, apply_, header_});

  auto* right = new QVBoxLayout;
  right->addWidget(header_);
  right->addWidget(stack_, 1);
  auto* body = new QHBoxLayout;
  body->addWidget(tree_);
  body->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(body, 1);
  outer->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &PreferencesDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &PreferencesDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { (void)commit(); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) show_page(tree_->indexOfTopLevelItem(item));
  });

  show_page(page);
  const QFontMetrics fm = fontMetrics();
  resize(tree_->width() + fm.horizontalAdvance(QLatin1Char('x')) * 90, fm.height() * 40);
}

void PreferencesDialog::show_page(int page) {
  if (page < 0 || page >= kPreferencesPageCount) return;
  if (!pages_[size_t(page)]) {
    auto* frame = new QScrollArea(stack_);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setWidgetResizable(true);
    PreferencesPageWidget* w = make_preferences_page(page, form_, frame);
    frame->setWidget(w);
    connect(w, &PreferencesPageWidget::changed, apply_, [this] { apply_->setEnabled(true); });
    pages_[size_t(page)] = w;
    frames_[size_t(page)] = frame;
    stack_->addWidget(frame);
  }
  current_ = page;
  stack_->setCurrentWidget(frames_[size_t(page)]);
  static_cast<HeaderStrip*>(header_)->set_title(ui_qstring(preferences_page(page).name));
  QTreeWidgetItem* item = tree_->topLevelItem(page);
  if (tree_->currentItem() != item) tree_->setCurrentItem(item);
}

bool PreferencesDialog::commit() {
  for (int i = 0; i < kPreferencesPageCount; ++i) {
    if (pages_[size_t(i)]) form_.pages[size_t(i)] = pages_[size_t(i)]->values();
  }
  const CommitResult r = commit_form(form_);
  if (!r.error.ok()) {
    show_page(r.error.page);
    message_box_text(kMbOk | kMbIconError, ui_qstring(r.error.message));
    pages_[size_t(r.error.page)]->focus_control(r.error.control);
    return false;
  }
  if (r.restart_notice) message_box_text(kMbOk | kMbIconInformation, ui_qstring(kUiRestartNeeded));
  apply_->setEnabled(false);
  return true;
}

void PreferencesDialog::accept() {
  if (commit()) QDialog::accept();
}

void show_preferences(QWidget* owner, int page) {
  PreferencesDialog dialog(owner, page);
  run_modal(&dialog);
}

}  // namespace ke
