// Appearance: the language list (English and the language pack's languages) and the web
// page with more languages.
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>

#include "foundation/endpoints.h"
#include "ui/qt/dialogs/preferences/pages.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// One combo box holds the language choice, and its index is the value kept in the form.
class AppearancePage final : public PreferencesPageWidget {
 public:
  AppearancePage(PreferencesForm& form, QWidget* parent)
      : PreferencesPageWidget(kPageAppearance, form, parent) {
    build();
  }

 protected:
  QWidget* create_custom(int, const PageControl& c) override {
    if (c.custom != CustomControl::kLanguage) return nullptr;
    // Items follow preferences_languages() in order, so the stored number is an index into that
    // list.
    languages_ = new QComboBox(this);
    for (const std::u16string& name : preferences_languages())
      languages_->addItem(to_qstring(name));
    // Index changes mark the page changed; changes made by load() are silenced inside
    // notify_changed.
    connect(languages_, &QComboBox::currentIndexChanged, this, &AppearancePage::notify_changed);
    return languages_;
  }
  ControlValue custom_value(int index) const override {
    // Custom entries other than the language list get an empty value, not the form's stored one.
    if (preferences_page(kPageAppearance).controls[index].custom != CustomControl::kLanguage)
      return {};
    return {languages_->currentIndex(), {}};
  }
  void set_custom_value(int index, const ControlValue& value) override {
    if (preferences_page(kPageAppearance).controls[index].custom == CustomControl::kLanguage)
      languages_->setCurrentIndex(value.number);
  }
  void button_clicked(CustomControl action) override {
    if (action == CustomControl::kMoreLanguages)
      QDesktopServices::openUrl(QUrl(QString::fromUtf8(endpoint_web_page())));
  }

 private:
  QComboBox* languages_ = nullptr;
};

}  // namespace

PreferencesPageWidget* make_appearance_page(PreferencesForm& form, QWidget* parent) {
  return new AppearancePage(form, parent);
}

}  // namespace ke
