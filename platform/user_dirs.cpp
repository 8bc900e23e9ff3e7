/*
 * Finds locations and the locale on Linux from environment variables, the password database,
 * /proc/self/exe and the XDG user-dirs file, and turns native byte paths into UTF-16 with
 * path_from_native. Base folders and user folders share one rule: a value must be an absolute
 * path, otherwise a home-relative default is used. User folders also look up user-dirs.dirs under
 * config_home(). The locale helpers take the first non-empty variable among LC_ALL, LC_MESSAGES
 * and LANG and cut the language or country letters out of it.
 */
#include "platform/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"

namespace ke {
namespace {

std::string env(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string home_native() {
  std::string home = env("HOME");
  // A HOME that is set but empty falls through to the password database.
  if (!home.empty()) return home;
  passwd pw;
  passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with found null when there is no entry. A buffer too small for the entry
  // makes the call fail, which also gives an empty result.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

// A lone "/" is kept, so "///" becomes "/" while "/home/u/" becomes "/home/u".
void strip_final_slashes(std::string* s) {
  while (s->size() > 1 && s->back() == '/') s->pop_back();
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::u16string xdg_base(const char* variable, const char* fallback) {
  std::string v = env(variable);
  // A relative value is ignored: XDG_CONFIG_HOME="cfg" with HOME=/home/u gives /home/u/.config.
  if (v.empty() || v[0] != '/') {
    std::string home = home_native();
    // Without a home folder the result is empty, not a path such as "/.config".
    if (home.empty()) return {};
    v = home + fallback;
  }
  strip_final_slashes(&v);
  return path_from_native(v);
}

// Reads NAME="value" from user-dirs.dirs: "$HOME/..." or an absolute path.
std::string user_dirs_entry(const char* name) {
  std::string file = path_to_native(config_home()) + "/user-dirs.dirs";
  int fd = -1;
  if (fs_open(path_from_native(file), {}, &fd) != 0) return {};
  // Only what one read returns, up to 16384 bytes, is searched; when nothing is read the text is
  // empty and no entry is found.
  std::string text(16384, '\0');
  size_t got = 0;
  (void)fs_read(fd, text.data(), text.size(), &got);
  fs_close(fd);
  text.resize(got);
  std::string key = std::string(name) + "=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // Leading spaces and tabs are skipped. Blank lines and comment lines never match the key.
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    // The first line that starts with the key decides the result: if that line is malformed, the
    // result is empty and no later line is tried.
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    if (line.size() < 2 || line.front() != '"') return {};
    // The value ends at the next quote, with no escapes. XDG_DOWNLOAD_DIR="$HOME/Downloads" gives
    // $HOME/Downloads, which becomes /home/u/Downloads.
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return {};
    std::string value(line.substr(1, close - 1));
    // substr(5) skips the five characters of "$HOME".
    if (value.rfind("$HOME", 0) == 0) {
      value = home_native() + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      return {};
    }
    return value;
  }
  return {};
}

std::u16string user_folder(const char* variable, const char* fallback) {
  std::string v = env(variable);
  // The order is the environment variable when it is absolute, then the file entry, then the
  // home-relative fallback.
  if (v.empty() || v[0] != '/') v = user_dirs_entry(variable);
  if (v.empty()) {
    std::string home = home_native();
    if (home.empty()) return {};
    v = home + fallback;
  }
  strip_final_slashes(&v);
  return path_from_native(v);
}

// The locale name in force for messages, "" for none or the C locale.
std::string locale_name() {
  // The first non-empty variable decides even when it names the C locale: LC_ALL=C with LANG=de_DE
  // gives "".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = env(name);
    if (v.empty()) continue;
    // "C.UTF-8" counts as the C locale too.
    if (v == "C" || v == "POSIX" || v.rfind("C.", 0) == 0) return {};
    return v;
  }
  return {};
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::u16string exe_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink does not add a terminator, and a result that fills the whole buffer may be cut off,
  // so it is treated as a failure.
  if (n <= 0 || size_t(n) >= buf.size()) return {};
  buf.resize(size_t(n));
  return path_from_native(buf);
}

std::u16string exe_dir() {
  std::u16string p = exe_path();
  size_t slash = p.rfind(u'/');
  if (slash == std::u16string::npos) return {};
  // "/usr/bin/x" gives "/usr/bin"; "/x" has its slash at 0 and keeps "/".
  p.resize(slash == 0 ? 1 : slash);
  return p;
}

std::u16string home_dir() { return path_from_native(home_native()); }

std::u16string temp_dir() {
  std::string t = env("TMPDIR");
  if (t.empty()) t = "/tmp";
  // Unlike the other folders, this one always ends in '/'.
  if (t.back() != '/') t += '/';
  return path_from_native(t);
}

int create_temp_file(std::u16string_view dir, std::u16string_view prefix,
                     std::u16string* path) {
  path->clear();
  std::string name = path_to_native(dir);
  // An empty dir leaves the prefix alone, relative to the working directory.
  if (!name.empty() && name.back() != '/') name += '/';
  name += path_to_native(prefix);
  // mkostemp needs the template to end in six X characters and replaces them in place, so
  // afterwards name holds the real path.
  name += "XXXXXX";
  // An embedded NUL would cut the path that the C call sees, so such a name is refused.
  if (name.find('\0') != std::string::npos) return kErrInvalidName;
  // The descriptor is only used to create the file; it is closed right away, and the empty file
  // stays.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  ::close(fd);
  *path = path_from_native(name);
  return 0;
}

std::u16string config_home() { return xdg_base("XDG_CONFIG_HOME", "/.config"); }
std::u16string data_home() { return xdg_base("XDG_DATA_HOME", "/.local/share"); }

std::u16string applications_dir() {
  std::u16string d = data_home();
  // An empty base stays empty instead of becoming "/applications".
  return d.empty() ? d : d + u"/applications";
}

std::u16string autostart_dir() {
  std::u16string d = config_home();
  return d.empty() ? d : d + u"/autostart";
}

std::u16string download_dir() { return user_folder("XDG_DOWNLOAD_DIR", "/Downloads"); }
std::u16string desktop_dir() { return user_folder("XDG_DESKTOP_DIR", "/Desktop"); }

std::string locale_language() {
  std::string name = locale_name();
  if (name.size() < 2 || !is_letter(name[0]) || !is_letter(name[1])) return {};
  std::string out = name.substr(0, 2);
  // Setting bit 0x20 lowercases ASCII letters: "DE_de" gives "de".
  for (char& c : out) c = char(c | 0x20);
  return out;
}

std::string locale_country() {
  std::string name = locale_name();
  size_t sep = name.find('_');
  // Two characters must follow the underscore, so "en_U" is refused.
  if (sep == std::string::npos || sep + 3 > name.size()) return {};
  std::string out = name.substr(sep + 1, 2);
  if (!is_letter(out[0]) || !is_letter(out[1])) return {};
  // Clearing bit 0x20 uppercases: "en_us.UTF-8" gives "US".
  for (char& c : out) c = char(c & ~0x20);
  return out;
}

}  // namespace ke
