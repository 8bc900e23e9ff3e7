// The settings directory of start-up: beside the executable in portable mode, else the
// program's folder under the user's configuration folder.
#include "session/settings_dir.h"

#include "foundation/files.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"

namespace ke {

SettingsDir resolve_settings_dir_in(std::u16string_view exe_dir, std::u16string_view config_home) {
  SettingsDir out;
  std::u16string beside = join_path(exe_dir, u"settings.dat");
  if (!exe_dir.empty() && (file_exists(beside) || file_exists(beside + u".old"))) {
    out.dir = join_path(exe_dir, u"");
    if (out.dir.back() != u'/') out.dir += u'/';
    return out;
  }
  if (config_home.empty()) return out;
  std::u16string base(config_home);
  base += u'/';
  if (!create_directories(base)) return out;
  std::u16string dir = join_path(config_home, u"kestrune");
  out.first_run = fs_mkdir(dir) == kErrSuccess;
  out.dir = dir + u'/';
  return out;
}

SettingsDir resolve_settings_dir() {
  return resolve_settings_dir_in(exe_dir(), config_home());
}

}  // namespace ke
