// Other: the boss key's hot-key box.
#include "ui/qt/dialogs/preferences/hot_key_edit.h"
#include "ui/qt/dialogs/preferences/pages.h"

namespace ke {

namespace {

// Holds the single hot-key box and carries its value to and from the form as a number.
class OtherPage final : public PreferencesPageWidget {
 public:
  OtherPage(PreferencesForm& form, QWidget* parent)
      : PreferencesPageWidget(kPageOther, form, parent) {
    build();
  }

 protected:
  QWidget* create_custom(int, const PageControl& c) override {
    if (c.custom != CustomControl::kHotKey) return nullptr;
    hot_key_ = new HotKeyEdit(this);
    // Wide enough for the longest combination text, plus 16 px for the frame.
    hot_key_->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("Ctrl+Shift+Alt+F12")) +
                            16);
    // Captured or cleared keys mark the page changed through value_changed.
    connect(hot_key_, &HotKeyEdit::value_changed, this, &OtherPage::notify_changed);
    return hot_key_;
  }
  ControlValue custom_value(int index) const override {
    if (preferences_page(kPageOther).controls[index].custom != CustomControl::kHotKey) return {};
    // The whole combination, key and modifier bits, travels as the number; the text part stays
    // empty.
    return {hot_key_->value(), {}};
  }
  void set_custom_value(int index, const ControlValue& value) override {
    if (preferences_page(kPageOther).controls[index].custom == CustomControl::kHotKey)
      hot_key_->set_value(value.number);
  }

 private:
  HotKeyEdit* hot_key_ = nullptr;
};

}  // namespace

PreferencesPageWidget* make_other_page(PreferencesForm& form, QWidget* parent) {
  return new OtherPage(form, parent);
}

}  // namespace ke
