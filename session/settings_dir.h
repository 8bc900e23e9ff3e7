// Where the state files live. Portable mode: a settings.dat (or settings.dat.old) beside
// the executable makes the executable's folder the settings directory. Otherwise it is
// kestrune/ under the user's configuration folder ($XDG_CONFIG_HOME, default ~/.config),
// created on the first start. Start-up only, before other threads run.
#pragma once

#include <string>
#include <string_view>

namespace ke {

struct SettingsDir {
  std::u16string dir;      // ends in '/', or empty (the current directory)
  bool first_run = false;  // the per-user folder was created by this call
};

// Resolves the directory from the running executable and the environment.
[[nodiscard]] SettingsDir resolve_settings_dir();
// The same from given folders (without a final '/'); an empty `config_home` means the
// system gave no configuration folder.
[[nodiscard]] SettingsDir resolve_settings_dir_in(std::u16string_view exe_dir,
                                                  std::u16string_view config_home);

}  // namespace ke
