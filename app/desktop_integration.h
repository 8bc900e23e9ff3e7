// The program's place in the desktop (XDG): the handler of .torrent files, autostart, and
// the shortcuts in the applications menu and on the desktop. Everything is a desktop entry
// named kestrune.desktop or the default-handler line in the user's mimeapps.list:
//
//   $XDG_DATA_HOME/applications/kestrune.desktop   the handler; also the menu shortcut,
//                                                 hidden from the menu (NoDisplay) while
//                                                 no menu shortcut was asked for
//   $XDG_CONFIG_HOME/mimeapps.list                 application/x-bittorrent=kestrune.desktop;...
//   $XDG_CONFIG_HOME/autostart/kestrune.desktop    start with the session
//   <desktop folder>/kestrune.desktop              the desktop shortcut
//
// Every change can be undone, and nothing of another program is changed: mimeapps.list is
// edited line by line, only our own value on the one line for the .torrent type; every
// other byte stays. Failures are silent (a false result at most), as nothing here is worth
// interrupting the user for. Nothing here talks to the engine. GUI thread; `exe` is the
// program's full path (empty: the running executable).
#pragma once

#include <string>
#include <string_view>

namespace ke {

inline constexpr char kDesktopEntryName[] = "kestrune.desktop";
inline constexpr char kTorrentMimeType[] = "application/x-bittorrent";

// True when mimeapps.list names our entry first for .torrent files and our entry opens
// exactly this executable (so moving the program makes it false until associate runs).
[[nodiscard]] bool is_associated(std::u16string_view exe = {});
// Makes the program the default handler of .torrent files: writes the handler entry and
// puts ours first on the .torrent line (another program's value stays after it, so
// dissociate gives the type back). False when a file could not be written.
[[nodiscard]] bool associate(std::u16string_view exe = {});
// Undoes associate: our value leaves the .torrent line (the line goes when nothing else is
// on it); the handler entry goes unless it is also the menu shortcut.
[[nodiscard]] bool dissociate();

// Writes (on) or removes (off) the autostart entry; the preferences call it on every OK or
// Apply with the `autostart` setting.
[[nodiscard]] bool update_autostart(bool on, std::u16string_view exe = {});
[[nodiscard]] bool is_autostart_on();

enum class ShortcutFolder { kMenu, kDesktop };
// Creates the shortcut (the folder too when missing); remove_shortcut takes it away.
[[nodiscard]] bool create_shortcut(ShortcutFolder folder, std::u16string_view exe = {});
[[nodiscard]] bool remove_shortcut(ShortcutFolder folder, std::u16string_view exe = {});
[[nodiscard]] bool has_shortcut(ShortcutFolder folder);

// The pure parts, for tests and the fuzz entry.
// The desktop entry for `exe`: `handler` adds the MimeType and the file argument, `hidden`
// keeps it out of the menu. Empty when the path cannot be written into an Exec line.
[[nodiscard]] std::string desktop_entry_text(std::u16string_view exe, bool handler, bool hidden);
// The value of mimeapps.list's [Default Applications] line for `mime`, "" when absent.
[[nodiscard]] std::string mimeapps_default(std::string_view file, std::string_view mime);
// The file with `entry` put first on (add) or taken off (remove) the line for `mime` in
// [Default Applications]; the section and line are added when missing. Every other line
// is kept byte for byte.
[[nodiscard]] std::string mimeapps_edit(std::string_view file, std::string_view mime,
                                        std::string_view entry, bool add);

}  // namespace ke
