/*
 * Builds a settings page from its static control table and moves values between the widgets and
 * the form. build() creates one widget per table entry with create_control, lays each out with
 * place(), then links every label to the first input beside it. load() copies the form's values
 * into the widgets, values() reads them back by kind, and custom entries go through the virtual
 * create_custom, custom_value and set_custom_value hooks. Each bound widget's change signal ends
 * in notify_changed, which stays silent while loading_ is set. Check box toggles also rerun
 * update_enabled. place() carries row state between calls, so entries must be placed in table
 * order.
 */
#include "ui/qt/dialogs/preferences/page_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// Edit boxes for numbers are as wide as about eight digits.
int number_box_width(const QWidget* w) {
  // Eight zero digits plus 12 px for the frame and margins.
  return w->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12;
}

bool has_beside(const PageDesc& p, int index) {
  // The last entry never has a follower.
  return index + 1 < p.count && (p.controls[index + 1].layout & kLayoutBeside);
}

}  // namespace

PreferencesPageWidget::PreferencesPageWidget(int page, PreferencesForm& form, QWidget* parent)
    : QWidget(parent), form_(form), page_(page) {}

void PreferencesPageWidget::build() {
  const PageDesc& p = preferences_page(page_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Sized up front so that widget indexes match table indexes.
  controls_.assign(size_t(p.count), nullptr);
  bool grows = false;
  for (int i = 0; i < p.count; ++i) {
    QWidget* w = create_control(i, p.controls[i]);
    controls_[size_t(i)] = w;
    place(i, p.controls[i], w);
    grows |= (p.controls[i].layout & kLayoutGrow) != 0;
  }
  // Without a growing control, the trailing stretch keeps the controls packed at the top.
  if (!grows) outer->addStretch(1);
  // A label names the first box on its row: its '&' marks that box's shortcut key.
  for (int i = 0; i < p.count; ++i) {
    if (p.controls[i].kind != ControlKind::kLabel) continue;
    // Only the run of beside-entries after the label is scanned, up to the first input kind;
    // buttons and check boxes are passed over. Label, button, text all on one row gives the text
    // box as buddy.
    for (int j = i + 1; j < p.count && (p.controls[j].layout & kLayoutBeside); ++j) {
      const ControlKind k = p.controls[j].kind;
      if (k == ControlKind::kText || k == ControlKind::kInt || k == ControlKind::kList ||
          k == ControlKind::kCustom) {
        static_cast<QLabel*>(controls_[size_t(i)])->setBuddy(controls_[size_t(j)]);
        break;
      }
    }
  }
}

QWidget* PreferencesPageWidget::create_control(int index, const PageControl& c) {
  switch (c.kind) {
    case ControlKind::kGroup:
      return new QGroupBox(this);
    case ControlKind::kLabel: {
      auto* label = new QLabel(this);
      if (c.layout & kLayoutMultiline) label->setWordWrap(true);
      return label;
    }
    case ControlKind::kCheck: {
      auto* box = new QCheckBox(this);
      // Check boxes govern other controls, so a toggle recomputes the greying before reporting the
      // change.
      connect(box, &QCheckBox::toggled, this, [this] {
        update_enabled();
        notify_changed();
      });
      return box;
    }
    case ControlKind::kText:
      if (c.layout & kLayoutMultiline) {
        auto* edit = new QPlainTextEdit(this);
        // No wrapping, so each stored line shows as one line.
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        connect(edit, &QPlainTextEdit::textChanged, this, &PreferencesPageWidget::notify_changed);
        return edit;
      } else {
        auto* edit = new QLineEdit(this);
        connect(edit, &QLineEdit::textChanged, this, &PreferencesPageWidget::notify_changed);
        return edit;
      }
    case ControlKind::kInt: {
      auto* edit = new QLineEdit(this);
      edit->setFixedWidth(number_box_width(edit));
      connect(edit, &QLineEdit::textChanged, this, &PreferencesPageWidget::notify_changed);
      return edit;
    }
    case ControlKind::kList: {
      auto* list = new QComboBox(this);
      list->addItems(ui_items(c.items));
      connect(list, &QComboBox::currentIndexChanged, this, &PreferencesPageWidget::notify_changed);
      return list;
    }
    case ControlKind::kButton: {
      // A derived page may supply its own widget for a button entry; otherwise a plain button
      // passes c.custom to button_clicked. It is not auto-default, so Enter never presses it.
      if (QWidget* w = create_custom(index, c)) return w;
      auto* button = new QPushButton(this);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [this, c] { button_clicked(c.custom); });
      return button;
    }
    case ControlKind::kFolder: {
      auto* button = new QPushButton(this);
      button->setAutoDefault(false);
      button->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
      // The folder button fills the entry placed just before it.
      connect(button, &QPushButton::clicked, this, [this, index, c] { choose_folder(index, c); });
      return button;
    }
    case ControlKind::kCustom:
      if (QWidget* w = create_custom(index, c)) return w;
      // A placeholder keeps every controls_ entry non-null for the loops that use them.
      return new QWidget(this);
  }
  return new QWidget(this);
}

// Rows: a label or check box with controls beside it puts them in a second column, so the
// boxes of a frame line up; anything else takes the whole row.
void PreferencesPageWidget::place(int index, const PageControl& c, QWidget* w) {
  const PageDesc& p = preferences_page(page_);
  auto* outer = static_cast<QVBoxLayout*>(layout());
  if (c.kind == ControlKind::kGroup) {
    // Each frame gets its own grid; the order of groups_ gives the frame numbers, counted from 1,
    // that c.group refers to.
    auto* box = static_cast<QGroupBox*>(w);
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(4);
    groups_.push_back(box);
    outer->addWidget(box);
    return;
  }
  QGridLayout* grid = nullptr;
  // Frame numbers 1 to groups_.size() pick that frame; 0 or out of range falls to the latest
  // frame, and before any frame exists, a top grid is made on first use.
  if (c.group > 0 && c.group <= int(groups_.size())) {
    grid = static_cast<QGridLayout*>(groups_[size_t(c.group - 1)]->layout());
  } else if (!groups_.empty()) {
    grid = static_cast<QGridLayout*>(groups_.back()->layout());
  } else {
    if (!top_) {
      top_ = new QGridLayout;
      outer->addLayout(top_);
    }
    grid = top_;
  }
  if ((c.layout & kLayoutBeside) && grid == row_grid_) {
    // Inserted before the trailing stretch when there is one: a box holding [label-side widget,
    // stretch] has count 2, so the new widget goes in at 1.
    row_box_->insertWidget(row_box_->count() - (row_stretch_ ? 1 : 0), w);
    if ((c.layout & kLayoutWide) && row_stretch_) {
      // A wide control drops the stretch so that it takes the rest of the row.
      delete row_box_->takeAt(row_box_->count() - 1);
      row_stretch_ = false;
    }
    return;
  }
  // Only frames can grow; a growing control in the top grid sets no stretch factor.
  if (c.layout & kLayoutGrow) {
    for (QGroupBox* g : groups_)
      if (g->layout() == grid) outer->setStretchFactor(g, 1);
  }
  // rowCount() is the next free row of that grid.
  const int row = grid->rowCount();
  row_grid_ = grid;
  if (!has_beside(p, index)) {
    const bool natural = c.kind == ControlKind::kButton;
    grid->addWidget(w, row, 0, 1, 2, natural ? Qt::AlignLeft : Qt::Alignment());
    // A control that stands alone spans both columns, with buttons left-aligned at their natural
    // width; clearing row_grid_ keeps a later beside-entry from joining this row.
    row_grid_ = nullptr;
    return;
  }
  row_box_ = new QHBoxLayout;
  row_box_->setSpacing(6);
  row_stretch_ = true;
  // A label or check box stays in column 0 with its followers in column 1, so boxes line up down
  // the frame; any other kind opens a box spanning both columns.
  if (c.kind == ControlKind::kLabel || c.kind == ControlKind::kCheck) {
    grid->addWidget(w, row, 0);
    grid->addLayout(row_box_, row, 1);
  } else {
    row_box_->addWidget(w);
    grid->addLayout(row_box_, row, 0, 1, 2);
  }
  if (c.layout & kLayoutWide) {
    row_stretch_ = false;
  } else {
    row_box_->addStretch(1);
  }
}

void PreferencesPageWidget::load() {
  // Suppresses changed() while the setters below fire their change signals.
  loading_ = true;
  const PageDesc& p = preferences_page(page_);
  const PageValues& v = form_.pages[size_t(page_)];
  // Stops at the shorter of the table and the stored values; any further controls keep what they
  // show.
  for (int i = 0; i < p.count && size_t(i) < v.size(); ++i) {
    QWidget* w = controls_[size_t(i)];
    const ControlValue& value = v[size_t(i)];
    switch (p.controls[i].kind) {
      case ControlKind::kCheck:
        static_cast<QCheckBox*>(w)->setChecked(value.number != 0);
        break;
      case ControlKind::kText:
      case ControlKind::kInt:
        // qobject_cast tells a multi-line text box from a single-line one, since both kinds share
        // these cases.
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
          edit->setPlainText(to_qstring(value.text));
        else
          static_cast<QLineEdit*>(w)->setText(to_qstring(value.text));
        break;
      case ControlKind::kList:
        static_cast<QComboBox*>(w)->setCurrentIndex(value.number);
        break;
      case ControlKind::kCustom:
        set_custom_value(i, value);
        break;
      default:
        break;
    }
  }
  // Greying is computed once, after every value is in place, and still under loading_.
  update_enabled();
  loading_ = false;
}

PageValues PreferencesPageWidget::values() const {
  const PageDesc& p = preferences_page(page_);
  // Kinds with no value (frames, labels, buttons, folder buttons) keep a default ControlValue.
  PageValues v(size_t(p.count));
  for (int i = 0; i < p.count; ++i) {
    QWidget* w = controls_[size_t(i)];
    ControlValue& value = v[size_t(i)];
    switch (p.controls[i].kind) {
      case ControlKind::kCheck:
        value.number = static_cast<QCheckBox*>(w)->isChecked() ? 1 : 0;
        break;
      case ControlKind::kText:
      case ControlKind::kInt:
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))  // lines end in CR LF, as stored
          value.text =
              to_u16(edit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
        else
          value.text = to_u16(static_cast<QLineEdit*>(w)->text());
        break;
      case ControlKind::kList:
        value.number = static_cast<QComboBox*>(w)->currentIndex();
        break;
      case ControlKind::kCustom:
        value = custom_value(i);
        break;
      default:
        break;
    }
  }
  return v;
}

void PreferencesPageWidget::focus_control(int index) {
  // Indexes outside the table are ignored.
  if (index < 0 || size_t(index) >= controls_.size()) return;
  QWidget* w = controls_[size_t(index)];
  w->setFocus(Qt::OtherFocusReason);
  // Selecting the text lets typing replace the rejected value.
  if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
}

void PreferencesPageWidget::update_enabled() {
  // The rules run on the values the widgets hold now, not on the form; a control is enabled only
  // when both page_enabled and extra_enabled allow it.
  const std::vector<bool> enabled = page_enabled(page_, values());
  for (size_t i = 0; i < controls_.size(); ++i)
    controls_[i]->setEnabled(enabled[i] && extra_enabled(int(i)));
}

void PreferencesPageWidget::notify_changed() {
  if (!loading_) emit changed();
}

void PreferencesPageWidget::choose_folder(int index, const PageControl& c) {
  // Index 0 has no box before it, and a preceding widget that is not a line edit is skipped too.
  if (index == 0) return;
  auto* box = qobject_cast<QLineEdit*>(controls_[size_t(index - 1)]);
  if (!box) return;
  // A cancelled picker leaves the box unchanged; a chosen folder goes through setText, which
  // reports the change.
  if (const auto folder = pick_folder(to_u16(box->text()), ui_qstring(c.items)))
    box->setText(to_qstring(*folder));
}

QWidget* PreferencesPageWidget::create_custom(int, const PageControl&) {
  return nullptr;
}

ControlValue PreferencesPageWidget::custom_value(int index) const {
  // The default echoes the form's stored value, so a custom entry that a page does not read back
  // still keeps its value.
  return form_.pages[size_t(page_)].size() > size_t(index)
             ? form_.pages[size_t(page_)][size_t(index)]
             : ControlValue{};
}

void PreferencesPageWidget::set_custom_value(int, const ControlValue&) {}

void PreferencesPageWidget::button_clicked(CustomControl) {}

bool PreferencesPageWidget::extra_enabled(int) const {
  return true;
}

}  // namespace ke
