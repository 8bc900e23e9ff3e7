/*
 * Builds the settings dialog around a form opened once in the constructor: a tree of page names, a
 * painted header naming the current page, a PageContainer of pages, and OK / Cancel / Apply. The
 * container makes each page through its create callback and fills it through init, and pages_
 * keeps every page made. show_page keeps tree, container and header in step. commit copies the
 * values of every page made so far into the form and hands it to commit_form. On a refused value
 * it brings that page forward and focuses the bad control.
 */
#include "ui/qt/dialogs/preferences_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/dialogs/preferences/page_widget.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pages.h"
#include "ui/qt/toolkit/painted_box.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// The strip above the page: the page's name in large bold letters.
void paint_header(QWidget* box, QPainter& p, const QRect& r, const QString& title) {
  p.fillRect(r, box->palette().base());
  p.setPen(box->palette().color(QPalette::Mid));
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p.setPen(box->palette().color(QPalette::Text));
  p.setFont(box->font());
  p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
}

}  // namespace

// The Apply button's command (OK and Cancel use the usual ids).
constexpr int kApplyCommand = 10;

PreferencesDialog::PreferencesDialog(QWidget* owner, int page)
    : Dialog(kPreferencesTemplate, owner), form_(open_form()) {
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setObjectName(QStringLiteral("pages"));
  int tree_width = 0;
  for (int i = 0; i < kPreferencesPageCount; ++i) {
    const QString name = ui_qstring(preferences_page(i).name);
    tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
    // The tree's width follows its longest page name; 32 pixels are added below, so a 120-pixel
    // name gives a 152-pixel tree.
    tree_width = std::max(tree_width, tree_->fontMetrics().horizontalAdvance(name));
  }
  tree_->setFixedWidth(tree_width + 32);

  header_ = new PaintedBox(this);
  QFont bold = header_->font();
  bold.setBold(true);
  bold.setPixelSize(18);
  header_->setFont(bold);
  // The header is the bold font's line height plus 12 pixels, e.g. 22 + 12 = 34.
  header_->setFixedHeight(header_->fontMetrics().height() + 12);
  header_->set_paint([this](QPainter& p, const QRect& r) {
    // current_ is -1 until the first show_page, and the max with 0 makes a paint before that show
    // page 0's name.
    paint_header(header_, p, r, ui_qstring(preferences_page(std::max(current_, 0)).name));
  });
  container_ = new PageContainer(this);
  for (int i = 0; i < kPreferencesPageCount; ++i) {
    PageDef def;
    def.template_id = preferences_page(i).template_id;
    // Each page sits in a frameless, resizable scroll area so a tall page scrolls. pages_ records
    // the widget for init and commit. apply_ is read only when this runs, so pages must be made
    // after apply_ is set below, as the show_page call at the end of the constructor does.
    def.create = [this, i](std::vector<QWidget*>& controls) {
      auto* frame = new QScrollArea;
      frame->setFrameShape(QFrame::NoFrame);
      frame->setWidgetResizable(true);
      PreferencesPageWidget* w = make_preferences_page(i, form_, frame);
      frame->setWidget(w);
      controls = w->controls();
      connect(w, &PreferencesPageWidget::changed, apply_, [this] { apply_->setEnabled(true); });
      pages_[size_t(i)] = w;
      return frame;
    };
    // init runs after create has filled pages_[i], and loads the page's values from the form.
    def.init = [this, i](QWidget*) { pages_[size_t(i)]->load(); };
    container_->add_page(std::move(def));
  }
  ok_ = new QPushButton(this);
  cancel_ = new QPushButton(this);
  apply_ = new QPushButton(this);
  ok_->setDefault(true);
  // Apply starts disabled. Any page's changed signal enables it, and a successful commit disables
  // it again.
  apply_->setEnabled(false);
  set_controls({tree_, ok_, cancel_, apply_, header_});

  auto* right = new QVBoxLayout;
  right->addWidget(header_);
  right->addWidget(container_, 1);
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

  bind_command(ok_, kIdOk);
  bind_command(cancel_, kIdCancel);
  bind_command(apply_, kApplyCommand);
  // A null item, as when the current item is cleared, shows nothing.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) show_page(tree_->indexOfTopLevelItem(item));
  });

  show_page(page);
  const QFontMetrics fm = fontMetrics();
  // The dialog starts 90 widths of 'x' wider than the tree and 40 lines of text tall.
  resize(tree_->width() + fm.horizontalAdvance(QLatin1Char('x')) * 90, fm.height() * 40);
}

void PreferencesDialog::show_page(int page) {
  // An index out of range leaves the current page as it is.
  if (page < 0 || page >= kPreferencesPageCount) return;
  current_ = page;
  container_->show_page(page);
  header_->update();
  QTreeWidgetItem* item = tree_->topLevelItem(page);
  // The guard skips a re-select on a tree click. A change made here emits currentItemChanged once,
  // and the re-entered show_page then stops at this check.
  if (tree_->currentItem() != item) tree_->setCurrentItem(item);
}

bool PreferencesDialog::commit() {
  for (int i = 0; i < kPreferencesPageCount; ++i) {
    // Pages never shown are null; their stored values in form_.pages stay as they were.
    if (pages_[size_t(i)]) form_.pages[size_t(i)] = pages_[size_t(i)]->values();
  }
  const CommitResult r = commit_form(form_);
  if (!r.error.ok()) {
    // The refused value's page is brought in front before its control gets the focus.
    show_page(r.error.page);
    message_box_text(kMbOk | kMbIconError, ui_qstring(r.error.message));
    pages_[size_t(r.error.page)]->focus_control(r.error.control);
    return false;
  }
  if (r.restart_notice) message_box_text(kMbOk | kMbIconInformation, ui_qstring(kUiRestartNeeded));
  apply_->setEnabled(false);
  return true;
}

bool PreferencesDialog::command(int id) {
  if (id == kIdOk) {
    // OK closes only when commit succeeds; either way the command counts as handled.
    if (commit()) end(kIdOk);
    return true;
  }
  if (id == kApplyCommand) {
    (void)commit();
    return true;
  }
  // Other ids, Cancel among them, are not handled here.
  return false;
}

void show_preferences(QWidget* owner, int page) {
  // Settings are committed inside the dialog, so run's result is not needed.
  PreferencesDialog dialog(owner, page);
  (void)dialog.run();
}

}  // namespace ke
