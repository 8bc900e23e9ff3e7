/*
 * Fills the PreferencesHost from preferences_host() with lambdas that forward to the desktop
 * association, autostart and language-list functions. The language lambdas read the list built by
 * read_language_index, so that list must be read before the dialog uses them.
 */
#include "app/preferences_host.h"

#include "app/desktop_integration.h"
#include "app/language.h"
#include "ui/preferences_controls.h"

namespace ke::app {

void install_preferences_host() {
  PreferencesHost& host = preferences_host();
  host.is_associated = [] { return is_associated(); };
  host.associate = [] { return associate(); };
  host.update_autostart = [](bool on) { return update_autostart(on); };
  host.language_list = [] { return language_list(); };
  host.language_key_of_index = [](int index) { return language_key_of_index(index); };
  host.language_index_of_key = [](int32_t key) { return language_index_of_key(key); };
}

}  // namespace ke::app
