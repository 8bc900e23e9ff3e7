// Where things live on this machine: the executable, the temporary folder, the user's
// folders (XDG) and the user's language. Folders come back without a final '/', except
// temp_dir(). Empty text means the system gave nothing. Any thread; results read the
// environment at the time of the call.
#pragma once

#include <string>
#include <string_view>

namespace ke {

// The running executable's full path (/proc/self/exe) and its folder.
[[nodiscard]] std::u16string exe_path();
[[nodiscard]] std::u16string exe_dir();

// $HOME, else the password database's home folder.
[[nodiscard]] std::u16string home_dir();

// $TMPDIR when set and not empty, else /tmp; always ends in '/'.
[[nodiscard]] std::u16string temp_dir();
// Creates a new empty file named dir + prefix + six random characters (mkstemp) with mode
// 0600 and returns its path in *path. 0 or an error code.
[[nodiscard]] int create_temp_file(std::u16string_view dir, std::u16string_view prefix,
                                   std::u16string* path);

// $XDG_CONFIG_HOME, default ~/.config.
[[nodiscard]] std::u16string config_home();
// $XDG_DATA_HOME, default ~/.local/share.
[[nodiscard]] std::u16string data_home();
// data_home()/applications: where desktop entries for the menu go.
[[nodiscard]] std::u16string applications_dir();
// config_home()/autostart.
[[nodiscard]] std::u16string autostart_dir();
// The user's download and desktop folders: $XDG_DOWNLOAD_DIR / $XDG_DESKTOP_DIR, else the
// entry in config_home()/user-dirs.dirs, else ~/Downloads and ~/Desktop.
[[nodiscard]] std::u16string download_dir();
[[nodiscard]] std::u16string desktop_dir();

// The ISO 639 language of the user's locale: the first two letters (lower case) of the
// first of LC_ALL, LC_MESSAGES, LANG that is set and not empty; "" for the C and POSIX
// locales or when none is set.
[[nodiscard]] std::string locale_language();
// The ISO 3166 country of the same locale ("DE" of "de_DE.UTF-8"), or "".
[[nodiscard]] std::string locale_country();

}  // namespace ke
