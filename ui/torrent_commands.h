// The commands on the selected torrents (the row menu, the toolbar, the menu bar and the
// list's keys) and the row menu as data, without Qt.
//
// GUI thread. Questions are asked through the CommandHost before the engine is called; every
// engine call takes the engine lock itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/engine_api.h"
#include "ui/menu_table.h"

namespace ke {

// Command numbers (shared with the main window's menus and toolbar).
enum TorrentCommand : int {
  kCmdStop = 20,
  kCmdRecheck = 21,
  kCmdStart = 22,
  kCmdRemove = 23,
  kCmdRemoveTorrent = 24,      // and delete the stored .torrent
  kCmdRemoveData = 25,         // and delete the data
  kCmdRemoveTorrentData = 26,  // and delete both
  kCmdMoveUp = 27,
  kCmdMoveDown = 28,
  kCmdPriorityLow = 29,
  kCmdPriorityNormal = 30,
  kCmdPriorityHigh = 31,
  kCmdProperties = 32,
  kCmdForceStart = 33,
  kCmdPause = 34,
  kCmdUpdateTracker = 35,
  kCmdOpenFolder = 36,
  kCmdSetLocation = 37,
  kCmdNewLabel = 126,
  kCmdLabelFirst = 127,  // the label entry i of the label sub-menu is command 127 + i
};

[[nodiscard]] constexpr bool is_torrent_command(int command) {
  return (command >= kCmdStop && command <= kCmdSetLocation) || command >= kCmdNewLabel;
}

// Commands that make the engine wait for the disk thread when the torrent still has jobs
// queued there (the end of a check, a move of its files): a start confirms the files, a
// check begins with the storage idle.
[[nodiscard]] constexpr bool waits_for_disk(int command) {
  return command == kCmdStart || command == kCmdForceStart || command == kCmdRecheck;
}

// The row menu (ui/menu_table.h). Its condition bits: bit (command - 20) greys commands
// 20-37, bit kCheckPriorityBit + p checks the bandwidth priority p. The "Label" entry's
// sub-menu is supplied (command kCmdNewLabel asks for it): see label_menu.
inline constexpr int kCheckPriorityBit = 18;
extern const MenuEntry kRowMenu[];
extern const size_t kRowMenuCount;

// What the row menu shows for a selection: greyed commands and check marks.
struct RowMenuState {
  uint32_t conditions = 0;  // the row menu's condition bits
  [[nodiscard]] bool is_enabled(int command) const {
    return command >= kCmdStop && command <= kCmdSetLocation &&
           !(conditions >> (command - kCmdStop) & 1);
  }
  // The bandwidth priority every selected torrent has, or -1.
  [[nodiscard]] int checked_priority() const {
    for (int p = 0; p < 3; ++p)
      if (conditions >> (kCheckPriorityBit + p) & 1) return p;
    return -1;
  }
};
[[nodiscard]] RowMenuState row_menu_state(const std::vector<const TorrentRow*>& selection);

// The label sub-menu: its entries (an empty one is a separator; entry i is command 127 + i),
// the entry with the radio mark, and the common label (the initial text of "New label...").
struct LabelMenu {
  std::vector<std::u16string> labels;
  int checked = -1;
  std::u16string common;
};
[[nodiscard]] LabelMenu label_menu(std::u16string_view persistent_labels,
                                   const std::vector<TorrentRow>& rows,
                                   const std::vector<const TorrentRow*>& selection);

// What the commands need from the window. Every question is asked before the engine is
// called.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // An OK/Cancel question (Cancel is the default) with the UI string `text`; true for OK.
  virtual bool confirm(int text) = 0;
  // The "New label..." input box, with `initial` as its text; none when cancelled.
  virtual std::optional<std::u16string> ask_label(std::u16string_view initial) = 0;
  // A new save location (a folder for a multi-file torrent, the file's full path for a
  // single-file one); none when cancelled.
  virtual std::optional<std::u16string> ask_location(const TorrentLocation& where) = 0;
  virtual void open_folder(const std::u16string& path) = 0;
  virtual void show_properties(const TorrentId& torrent) = 0;
  // These torrents left the list (the detail tabs may show one of them).
  virtual void removed(const std::vector<TorrentId>& torrents) = 0;
};

// Runs `command` on `selection` (handles in row order). Label commands (127 onward) need the
// label menu that was shown. True when torrents may have changed (refresh the list now).
bool run_torrent_command(int command, const std::vector<TorrentId>& selection, CommandHost& host,
                         const LabelMenu* labels = nullptr);

}  // namespace ke
