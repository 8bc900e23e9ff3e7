// Desktop entries and the default-handler line. Files are replaced through a temporary
// beside them and a rename, so a reader never sees half an entry.
#include "app/desktop_integration.h"

#include <sys/stat.h>

#include <vector>

#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"

namespace ke {
namespace {

constexpr std::string_view kSection = "[Default Applications]";
constexpr std::string_view kNoDisplay = "\nNoDisplay=true\n";

std::u16string program(std::u16string_view exe) {
  return exe.empty() ? exe_path() : std::u16string(exe);
}

std::u16string entry_path(const std::u16string& dir) {
  return join_path(dir, u16(kDesktopEntryName));
}
std::u16string handler_path() {
  return entry_path(applications_dir());
}
std::u16string autostart_path() {
  return entry_path(autostart_dir());
}
std::u16string desktop_path() {
  return entry_path(desktop_dir());
}
std::u16string mimeapps_path() {
  return join_path(config_home(), u"mimeapps.list");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The file's lines, each with its own terminator (the last may have none).
std::vector<std::string_view> split_lines(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    size_t end = file.find('\n');
    size_t n = end == std::string_view::npos ? file.size() : end + 1;
    lines.push_back(file.substr(0, n));
    file.remove_prefix(n);
  }
  return lines;
}

std::string_view content_of(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return trim(line);
}

bool is_section(std::string_view content) {
  return content.size() >= 2 && content.front() == '[' && content.back() == ']';
}

// The value of a "key=value" line for `mime`; false when the line is another key.
bool value_for(std::string_view content, std::string_view mime, std::string_view* value) {
  size_t eq = content.find('=');
  if (eq == std::string_view::npos || !same_ascii_nocase(trim(content.substr(0, eq)), mime))
    return false;
  *value = trim(content.substr(eq + 1));
  return true;
}

// Where the default line for `mime` is: the section's header line and the line itself
// (npos when missing); `last` is the section's last key line.
struct Found {
  size_t section = std::string_view::npos, line = std::string_view::npos,
         last = std::string_view::npos;
  std::string_view value;
};
Found find_default(const std::vector<std::string_view>& lines, std::string_view mime) {
  Found f;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view c = content_of(lines[i]);
    if (is_section(c)) {
      inside = c == kSection && f.section == std::string_view::npos;
      if (inside) f.section = f.last = i;
      continue;
    }
    if (!inside || c.empty() || c.front() == '#') continue;
    f.last = i;
    std::string_view value;
    if (f.line == std::string_view::npos && value_for(c, mime, &value)) {
      f.line = i;
      f.value = value;
    }
  }
  return f;
}

std::vector<std::string_view> split_list(std::string_view value) {
  std::vector<std::string_view> items;
  while (!value.empty()) {
    size_t semi = value.find(';');
    std::string_view item = trim(value.substr(0, semi));
    if (!item.empty()) items.push_back(item);
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  return items;
}

// Writes through `path`.tmp and a rename; `mode` for the new file.
bool replace_file(const std::u16string& path, std::string_view bytes, mode_t mode) {
  std::u16string dir = path;
  parent_of(dir);
  if (!create_directories(dir + u"/")) return false;
  std::u16string tmp = path + u".tmp";
  if (!write_whole_file(tmp, bytes.data(), bytes.size())) return false;
  if (::chmod(path_to_native(tmp).c_str(), mode) != 0 || fs_rename(tmp, path) != 0) {
    (void)fs_unlink(tmp);
    return false;
  }
  return true;
}

bool remove_file(const std::u16string& path) {
  return !fs_exists(path) || fs_unlink(path) == 0;
}

std::string read_text(const std::u16string& path) {
  WholeFile f = read_whole_file(path);
  return f.ok ? f.data : std::string();
}

bool write_entry(const std::u16string& path, std::u16string_view exe, bool handler, bool hidden,
                 mode_t mode) {
  std::string text = desktop_entry_text(program(exe), handler, hidden);
  return !text.empty() && replace_file(path, text, mode);
}

// The menu entry exists and is shown (not only the hidden handler).
bool menu_entry_shown() {
  std::string text = read_text(handler_path());
  return !text.empty() && text.find(kNoDisplay) == std::string::npos;
}

bool is_default_handler() {
  std::string value = mimeapps_default(read_text(mimeapps_path()), kTorrentMimeType);
  std::vector<std::string_view> items = split_list(value);
  return !items.empty() && items.front() == kDesktopEntryName;
}

bool edit_mimeapps(bool add) {
  std::u16string path = mimeapps_path();
  std::string before = read_text(path);
  std::string after = mimeapps_edit(before, kTorrentMimeType, kDesktopEntryName, add);
  if (after == before) return true;
  // Keep the user's permissions on the file.
  struct stat native {};
  mode_t mode = ::stat(path_to_native(path).c_str(), &native) == 0 ? native.st_mode & 07777 : 0644;
  return replace_file(path, after, mode);
}

// An Exec argument: always quoted; inside the quotes ", `, $ and \ are escaped, then the
// value's own escaping doubles every backslash and a percent sign becomes %%.
bool append_exec_path(std::string* out, std::string_view path) {
  out->push_back('"');
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\t') return false;
    if (c == '"' || c == '`' || c == '$') {
      out->append("\\\\");
    } else if (c == '\\') {
      out->append("\\\\\\\\");
      continue;
    } else if (c == '%') {
      out->push_back('%');
    }
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

// The Exec line of our handler entry for this executable.
std::string expected_exec(std::u16string_view exe) {
  std::string line = "Exec=";
  if (!append_exec_path(&line, path_to_native(program(exe)))) return {};
  return line + " %f\n";
}

}  // namespace

std::string desktop_entry_text(std::u16string_view exe, bool handler, bool hidden) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Kestrune\n"
      "GenericName=BitTorrent Client\n"
      "Comment=Download and share files with BitTorrent\n"
      "Exec=";
  if (exe.empty() || !append_exec_path(&text, path_to_native(exe))) return {};
  text += handler ? " %f\n" : "\n";
  text += "Terminal=false\nCategories=Network;FileTransfer;P2P;\n";
  if (handler) text += "MimeType=application/x-bittorrent;\n";
  if (hidden) text += kNoDisplay.substr(1);
  return text;
}

std::string mimeapps_default(std::string_view file, std::string_view mime) {
  Found f = find_default(split_lines(file), mime);
  return std::string(f.value);
}

namespace {

std::string mimeapps_edit_once(std::string_view file, std::string_view mime,
                               std::string_view entry, bool add) {
  std::vector<std::string_view> lines = split_lines(file);
  Found f = find_default(lines, mime);
  std::vector<std::string_view> items = split_list(f.value);
  bool ours_first = !items.empty() && items.front() == entry;
  size_t ours = 0;
  std::string value;
  if (add) value.append(entry).push_back(';');
  for (std::string_view item : items) {
    if (item == entry) {
      ++ours;
    } else {
      value.append(item).push_back(';');
    }
  }
  // Nothing to do: the line stays as the user or another program wrote it.
  if (f.line != std::string_view::npos && (add ? ours_first && ours == 1 : ours == 0))
    return std::string(file);
  std::string out;
  if (f.line == std::string_view::npos) {
    if (!add) return std::string(file);
    std::string line = std::string(mime) + "=" + value + "\n";
    if (f.section == std::string_view::npos) {
      out = file;
      if (!out.empty() && out.back() != '\n') out.push_back('\n');
      if (!out.empty()) out.push_back('\n');
      return out + std::string(kSection) + "\n" + line;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i == f.last) {
        if (out.back() != '\n') out.push_back('\n');
        out += line;
      }
    }
    return out;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != f.line) {
      out += lines[i];
      continue;
    }
    if (value.empty()) continue;  // nothing of anyone left on the line
    std::string_view line = lines[i];
    std::string_view ending = line.substr(line.find_last_not_of("\r\n") + 1);
    out += std::string(mime) + "=" + value + std::string(ending);
  }
  return out;
}

}  // namespace

std::string mimeapps_edit(std::string_view file, std::string_view mime, std::string_view entry,
                          bool add) {
  std::string out = mimeapps_edit_once(file, mime, entry, add);
  if (add) return out;
  // A removal that drops the whole line lets a later line for the same type count: ours
  // goes from that one too, until the line that counts no longer names us. Every pass that
  // changes something drops an entry of ours or a line, so this ends.
  for (;;) {
    std::string again = mimeapps_edit_once(out, mime, entry, false);
    if (again == out) break;
    out.swap(again);
  }
  return out;
}

bool is_associated(std::u16string_view exe) {
  if (!is_default_handler()) return false;
  std::string exec = expected_exec(exe);
  std::string text = read_text(handler_path());
  return !exec.empty() && text.find("\n" + exec) != std::string::npos;
}

bool associate(std::u16string_view exe) {
  return write_entry(handler_path(), exe, true, !menu_entry_shown(), 0644) && edit_mimeapps(true);
}

bool dissociate() {
  if (!edit_mimeapps(false)) return false;
  return menu_entry_shown() || remove_file(handler_path());
}

bool update_autostart(bool on, std::u16string_view exe) {
  return on ? write_entry(autostart_path(), exe, false, false, 0644)
            : remove_file(autostart_path());
}

bool is_autostart_on() {
  return fs_exists(autostart_path());
}

bool create_shortcut(ShortcutFolder folder, std::u16string_view exe) {
  if (folder == ShortcutFolder::kMenu) return write_entry(handler_path(), exe, true, false, 0644);
  // Launchers on the desktop must be executable to be trusted by file managers.
  return write_entry(desktop_path(), exe, false, false, 0755);
}

bool remove_shortcut(ShortcutFolder folder, std::u16string_view exe) {
  if (folder == ShortcutFolder::kDesktop) return remove_file(desktop_path());
  // The menu entry is also the handler: while associated it stays, hidden from the menu.
  if (is_default_handler() && fs_exists(handler_path()))
    return write_entry(handler_path(), exe, true, true, 0644);
  return remove_file(handler_path());
}

bool has_shortcut(ShortcutFolder folder) {
  return folder == ShortcutFolder::kMenu ? menu_entry_shown() : fs_exists(desktop_path());
}

}  // namespace ke
