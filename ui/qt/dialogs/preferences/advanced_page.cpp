// Advanced: every setting flagged advanced (the hidden ones too when Shift was held as the
// page opened) with its value; the row's editor stores into the setting at once.
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>

#include "ui/advanced_settings.h"
#include "ui/qt/dialogs/preferences/pages.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// Rows follow ids_, so a list row's index is also the setting's index in ids_. Each editor stores
// into the setting at once through an advanced_* call, and edit() refreshes the row and editor
// only when that call reports a store.
class AdvancedPage final : public PreferencesPageWidget {
 public:
  AdvancedPage(PreferencesForm& form, QWidget* parent, bool with_hidden)
      : PreferencesPageWidget(kPageAdvanced, form, parent), ids_(advanced_rows(with_hidden)) {
    // build() makes list_, value_ and both radio buttons through create_custom; fill() and
    // show_editor() use them, so this order must hold. With no current row yet, show_editor()
    // shows an empty value box.
    build();
    fill();
    show_editor();
  }

 protected:
  QWidget* create_custom(int, const PageControl& c) override {
    switch (c.custom) {
      case CustomControl::kAdvancedList:
        return make_list();
      case CustomControl::kAdvancedValue:
        value_ = new QLineEdit(this);
        value_->installEventFilter(this);
        return value_;
      case CustomControl::kAdvancedTrue:
      case CustomControl::kAdvancedFalse: {
        auto* radio = new QRadioButton(this);
        // One handler serves both radios: yes tells them apart, and a click stores that boolean
        // into the selected setting.
        const bool yes = c.custom == CustomControl::kAdvancedTrue;
        (yes ? true_ : false_) = radio;
        connect(radio, &QRadioButton::clicked, this,
                [this, yes] { edit(advanced_set_bool(current(), yes)); });
        return radio;
      }
      default:
        return nullptr;
    }
  }
  // Enter in the value box sets the value (and does not press OK).
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Other keys, and events for other objects, go on to the base filter unchanged.
    if (watched == value_ && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        set_value();
        return true;
      }
    }
    return PreferencesPageWidget::eventFilter(watched, event);
  }
  // The editor works on a selected row only.
  bool extra_enabled(int index) const override {
    // index is a position in the Advanced page's control table; Set, Reset and the value box grey
    // while current() is -1, and other controls keep the base rules.
    const CustomControl c = preferences_page(kPageAdvanced).controls[index].custom;
    const bool editor = c == CustomControl::kAdvancedSet || c == CustomControl::kAdvancedReset ||
                        c == CustomControl::kAdvancedValue;
    return !editor || current() >= 0;
  }
  void button_clicked(CustomControl action) override {
    if (action == CustomControl::kAdvancedSet) {
      set_value();
    } else if (action == CustomControl::kAdvancedReset && current() >= 0) {
      advanced_reset(current());
      // The reset counts as stored, so the row and the editor reread the setting afterwards.
      edit(true);
    }
  }

 private:
  QTreeWidget* make_list() {
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("advanced_list"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderLabels({ui_qstring(kUiAdvancedName), ui_qstring(kUiAdvancedValue)});
    list_->setColumnWidth(0, kAdvancedNameWidth);
    list_->setColumnWidth(1, kAdvancedValueWidth);
    list_->setMinimumHeight(list_->fontMetrics().height() * 12);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { show_editor(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this] { edit(current() >= 0 && advanced_toggle(current())); });
    return list_;
  }

  void fill() {
    for (SettingId id : ids_) {
      list_->addTopLevelItem(new QTreeWidgetItem(
          QStringList{to_qstring(advanced_name(id)), to_qstring(advanced_value(id))}));
    }
    // Wider than the default where a key needs it.
    list_->resizeColumnToContents(0);
    // The column fits the longest name plus 8 px but never drops below kAdvancedNameWidth: with
    // that at 200, names measuring 150 give 200 and names measuring 260 give 268.
    list_->setColumnWidth(0, std::max(list_->columnWidth(0) + 8, kAdvancedNameWidth));
  }

  [[nodiscard]] SettingId current() const {
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    // A null current item gives row -1, so -1 also serves as the "no setting" id.
    return row >= 0 && size_t(row) < ids_.size() ? ids_[size_t(row)] : -1;
  }

  // The editor of the selected row: True/False for a yes/no setting, else the value box.
  void show_editor() {
    const SettingId id = current();
    const bool flag = id >= 0 && advanced_editor(id) == AdvancedEditor::kTrueFalse;
    true_->setVisible(flag);
    false_->setVisible(flag);
    value_->setVisible(!flag);
    // The Set button goes with the value box, because the radios store on click.
    for (int i = 0; i < preferences_page(kPageAdvanced).count; ++i) {
      if (preferences_page(kPageAdvanced).controls[i].custom == CustomControl::kAdvancedSet)
        control(i)->setVisible(!flag);
    }
    update_enabled();
    if (flag) {
      (settings_bool_state(id) ? true_ : false_)->setChecked(true);
    } else {
      value_->setText(id >= 0 ? to_qstring(settings_value_text(id, true)) : QString());
    }
  }

  void set_value() {
    if (current() >= 0) edit(advanced_set(current(), to_u16(value_->text())));
  }

  // After an edit that stored: the row shows the new value, the editor too.
  void edit(bool stored) {
    if (!stored) return;
    if (QTreeWidgetItem* item = list_->currentItem())
      item->setText(1, to_qstring(advanced_value(current())));
    show_editor();
    notify_changed();
  }

  std::vector<SettingId> ids_;
  QTreeWidget* list_ = nullptr;
  QLineEdit* value_ = nullptr;
  QRadioButton* true_ = nullptr;
  QRadioButton* false_ = nullptr;
};

}  // namespace

PreferencesPageWidget* make_advanced_page(PreferencesForm& form, QWidget* parent,
                                          bool with_hidden) {
  return new AdvancedPage(form, parent, with_hidden);
}

}  // namespace ke
