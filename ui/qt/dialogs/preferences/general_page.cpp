// General: the association button, greyed while .torrent files already open with us.
#include "ui/qt/dialogs/preferences/pages.h"

namespace ke {

namespace {

class GeneralPage final : public PreferencesPageWidget {
 public:
  GeneralPage(PreferencesForm& form, QWidget* parent)
      : PreferencesPageWidget(kPageGeneral, form, parent) {
    const PreferencesHost& host = preferences_host();
    // Both host hooks may be empty; an empty is_associated hook counts as not associated.
    associated_ = host.is_associated && host.is_associated();
    build();
  }

 protected:
  void button_clicked(CustomControl action) override {
    if (action != CustomControl::kAssociate) return;
    const PreferencesHost& host = preferences_host();
    if (host.associate) (void)host.associate();
    // Set whether or not the hook exists, so the button greys right after the click.
    associated_ = true;
    update_enabled();
  }
  bool extra_enabled(int index) const override {
    // Only the Associate button is affected, and only once associated_ is true; every other
    // control keeps its table rule.
    return !(associated_ &&
             preferences_page(kPageGeneral).controls[index].custom == CustomControl::kAssociate);
  }

 private:
  bool associated_ = false;
};

}  // namespace

PreferencesPageWidget* make_general_page(PreferencesForm& form, QWidget* parent) {
  return new GeneralPage(form, parent);
}

}  // namespace ke
