/*
 * Builds the widget for one preferences page. open_page is called on the form before any widget
 * exists. Six page indexes get widgets with controls of their own, and any other index gets a
 * PlainPage whose controls all come from its table.
 */
#include "ui/qt/dialogs/preferences/pages.h"

#include <QGuiApplication>

namespace ke {

namespace {

// Folders, Torrent Options and Seeding Priority: everything on them is bound by table.
class PlainPage final : public PreferencesPageWidget {
 public:
  PlainPage(int page, PreferencesForm& form, QWidget* parent)
      : PreferencesPageWidget(page, form, parent) {
    // build() runs in this constructor rather than in the base's, so by the language's rules any
    // virtual call it makes reaches this class.
    build();
  }
};

}  // namespace

PreferencesPageWidget* make_preferences_page(int page, PreferencesForm& form, QWidget* parent) {
  open_page(form, page);
  PreferencesPageWidget* w = nullptr;
  switch (page) {
    case kPageGeneral:
      w = make_general_page(form, parent);
      break;
    case kPageAppearance:
      w = make_appearance_page(form, parent);
      break;
    case kPageNetwork:
      w = make_network_page(form, parent);
      break;
    case kPageScheduler:
      w = make_scheduler_page(form, parent);
      break;
    case kPageOther:
      w = make_other_page(form, parent);
      break;
    case kPageAdvanced:
      // The Shift key is read once, when the Advanced page is made, and becomes with_hidden;
      // pressing Shift later changes nothing on that page.
      w = make_advanced_page(form, parent,
                             QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
      break;
    default:
      w = new PlainPage(page, form, parent);
      break;
  }
  return w;
}

}  // namespace ke
