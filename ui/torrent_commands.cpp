/*
 * Works out which row-menu commands are greyed and ticked for a selection, and carries out a
 * chosen command through the engine and a CommandHost. Commands from kCmdStop through
 * kCmdSetLocation map to bits by their offset from kCmdStop. row_menu_state sets the bits of the
 * disabled commands, plus the priority ticks from kCheckPriorityBit, and kRowMenu names those bits
 * for each entry. label_menu builds the LabelMenu that run_torrent_command needs for the label
 * commands. run_torrent_command reports true when a command changed, or may have changed, a
 * torrent.
 */
#include "ui/torrent_commands.h"

#include "session/settings.h"
#include "session/torrent.h"
#include "ui/torrent_rows.h"

namespace ke {

namespace {

// UI strings of the two removal questions.
constexpr int kTextConfirmRemove = 398;
constexpr int kTextConfirmDeleteData = 399;

constexpr uint32_t bit(int command) {
  // bit(kCmdStop) is 1, so the command numbers from kCmdStop upward must stay consecutive.
  return uint32_t(1) << (command - kCmdStop);
}
// One past the last command's bit, minus one, sets every bit up to it: a range of five commands
// gives 32 - 1 = 0b11111.
constexpr uint32_t kAllCommands = bit(kCmdSetLocation + 1) - 1;

// Enabled for any non-empty selection.
constexpr uint32_t kAlwaysEnabled =
    bit(kCmdRemove) | bit(kCmdRemoveTorrent) | bit(kCmdRemoveData) | bit(kCmdRemoveTorrentData) |
    bit(kCmdMoveUp) | bit(kCmdMoveDown) | bit(kCmdPriorityLow) | bit(kCmdPriorityNormal) |
    bit(kCmdPriorityHigh) | bit(kCmdUpdateTracker) | bit(kCmdOpenFolder);

// The commands one torrent enables among the state-dependent ones.
uint32_t enabled_by(const TorrentRow& r) {
  // A torrent that is neither running, checking nor queued can be rechecked, relocated and
  // started, while stop and pause stay greyed for it.
  if (!(r.state & (kStateRunning | kStateChecking | kStateQueued)))
    return bit(kCmdRecheck) | bit(kCmdSetLocation) | bit(kCmdStart) | bit(kCmdForceStart);
  uint32_t e = bit(kCmdStop) | bit(kCmdPause);
  if (r.state & kStatePaused) return e | bit(kCmdStart) | bit(kCmdForceStart);
  if (r.state & kStateQueued) return e | bit(kCmdForceStart);
  return e | bit(kCmdStart);  // force-started or checking
}

// Removal: the question (when one is due), then the engine. False when cancelled.
bool remove(int command, const std::vector<TorrentId>& ids, CommandHost& host) {
  // data and file pick the two engine_remove flags; kCmdRemoveTorrentData sets both.
  const bool data = command == kCmdRemoveData || command == kCmdRemoveTorrentData;
  const bool file = command == kCmdRemoveTorrent || command == kCmdRemoveTorrentData;
  if (data) {
    // Deleting data always asks. Plain removals ask only under confirm_when_deleting.
    if (!host.confirm(kTextConfirmDeleteData)) return false;
  } else if (g_settings.confirm_when_deleting && !host.confirm(kTextConfirmRemove)) {
    return false;
  }
  (void)engine_remove(ids, file, data);
  host.removed(ids);
  return true;
}

bool set_location(const std::vector<TorrentId>& ids, CommandHost& host) {
  bool changed = false;
  for (const TorrentId& id : ids) {
    TorrentLocation where;
    // Torrents the engine cannot locate are skipped without asking.
    if (!engine_location(id, &where)) continue;
    const std::optional<std::u16string> path = host.ask_location(where);
    if (!path) break;  // the user cancelled: the rest of the selection stays as it is
    changed |= engine_set_save_location(id, *path);
  }
  return changed;
}

bool label(int command, const std::vector<TorrentId>& ids, CommandHost& host,
           const LabelMenu* labels) {
  if (command == kCmdNewLabel) {
    // The prompt starts from the selection's common label when a menu is given.
    const std::optional<std::u16string> text =
        host.ask_label(labels ? std::u16string_view(labels->common) : std::u16string_view());
    if (!text) return false;
    return engine_set_label(ids, *text) > 0;
  }
  // Label commands index labels by their offset from kCmdLabelFirst. A missing menu, an index past
  // the list or an empty label does nothing.
  const size_t i = size_t(command - kCmdLabelFirst);
  if (!labels || i >= labels->labels.size() || labels->labels[i].empty()) return false;
  return engine_set_label(ids, labels->labels[i]) > 0;
}

}  // namespace

// Entry: text, command, accelerator, flags, check bit, grey bit.
constexpr int8_t grey(int command) {
  // Each grey bit is the command's offset from kCmdStop, matching bit() above.
  return int8_t(command - kCmdStop);
}
// Priorities 0, 1 and 2 tick bits kCheckPriorityBit through kCheckPriorityBit + 2.
constexpr int8_t check(int priority) {
  return int8_t(kCheckPriorityBit + priority);
}
const MenuEntry kRowMenu[] = {
    {359, kCmdOpenFolder, 0, 0, -1, grey(kCmdOpenFolder)},
    {352, kCmdForceStart, 0, kMenuSeparator, -1, grey(kCmdForceStart)},
    {365, kCmdStart, 0, 0, -1, grey(kCmdStart)},
    {360, kCmdPause, 0, 0, -1, grey(kCmdPause)},
    {366, kCmdStop, 0, 0, -1, grey(kCmdStop)},
    {357, kCmdMoveUp, 0, kMenuSeparator, -1, grey(kCmdMoveUp)},
    {356, kCmdMoveDown, 0, 0, -1, grey(kCmdMoveDown)},
    {354, kCmdNewLabel, 0, kMenuSubmenu | kMenuSupplied, -1, -1},
    {347, 0, 0, kMenuSeparator | kMenuSubmenu, -1, -1},
    {353, kCmdPriorityHigh, 0, 0, check(2), grey(kCmdPriorityHigh)},
    {358, kCmdPriorityNormal, 0, 0, check(1), grey(kCmdPriorityNormal)},
    {355, kCmdPriorityLow, 0, kMenuLast, check(0), grey(kCmdPriorityLow)},
    {362, kCmdRemove, 0, kMenuSeparator, -1, grey(kCmdRemove)},
    {363, 0, 0, kMenuSubmenu, -1, -1},
    {349, kCmdRemoveTorrent, 0, 0, -1, grey(kCmdRemoveTorrent)},
    {350, kCmdRemoveTorrentData, 0, 0, -1, grey(kCmdRemoveTorrentData)},
    {348, kCmdRemoveData, 0, kMenuLast, -1, grey(kCmdRemoveData)},
    {351, kCmdRecheck, 0, kMenuSeparator, -1, grey(kCmdRecheck)},
    {364, kCmdSetLocation, 0, 0, -1, grey(kCmdSetLocation)},
    {367, kCmdUpdateTracker, 0, kMenuSeparator, -1, grey(kCmdUpdateTracker)},
    {361, kCmdProperties, 0, kMenuSeparator | kMenuLast, -1, grey(kCmdProperties)},
};
const size_t kRowMenuCount = sizeof kRowMenu / sizeof kRowMenu[0];

RowMenuState row_menu_state(const std::vector<const TorrentRow*>& selection) {
  uint32_t enabled = 0;
  int priority = -1;
  // An empty selection leaves every command bit set, so all are greyed and no priority is ticked.
  if (!selection.empty()) {
    enabled = kAlwaysEnabled;
    // Properties is enabled for a single torrent only.
    if (selection.size() == 1) enabled |= bit(kCmdProperties);
    priority = selection.front()->priority;
    for (const TorrentRow* r : selection) {
      // The bits are ORed, so a command stays enabled when any selected torrent allows it.
      enabled |= enabled_by(*r);
      // Mixed priorities tick none.
      if (r->priority != priority) priority = -1;
    }
  }
  RowMenuState s;
  s.conditions = kAllCommands & ~enabled;
  // Priority 1 sets bit kCheckPriorityBit + 1, the tick on Normal's entry.
  if (priority >= 0 && priority <= 2) s.conditions |= uint32_t(1) << (kCheckPriorityBit + priority);
  return s;
}

LabelMenu label_menu(std::u16string_view persistent_labels, const std::vector<TorrentRow>& rows,
                     const std::vector<const TorrentRow*>& selection) {
  LabelMenu m;
  m.labels = collect_labels(persistent_labels, rows);
  m.common = common_label(selection);
  if (!m.common.empty()) {
    for (size_t i = 0; i < m.labels.size(); ++i)
      if (m.labels[i] == m.common) m.checked = int(i);
  }
  return m;
}

bool run_torrent_command(int command, const std::vector<TorrentId>& ids, CommandHost& host,
                         const LabelMenu* labels) {
  // An empty id list does nothing and reports no change.
  if (ids.empty()) return false;
  switch (command) {
    case kCmdStop:
      return engine_act_all(ids, TorrentAction::kStop) > 0;
    case kCmdRecheck:
      return engine_act_all(ids, TorrentAction::kRecheck) > 0;
    case kCmdStart:
      return engine_act_all(ids, TorrentAction::kStart) > 0;
    case kCmdForceStart:
      return engine_act_all(ids, TorrentAction::kForceStart) > 0;
    case kCmdPause:
      return engine_act_all(ids, TorrentAction::kPause) > 0;
    case kCmdRemove:
    case kCmdRemoveTorrent:
    case kCmdRemoveData:
    case kCmdRemoveTorrentData:
      return remove(command, ids, host);
    case kCmdMoveUp:
    case kCmdMoveDown:
      // Up moves by -1 and down by +1.
      return engine_queue_move(ids, command == kCmdMoveUp ? -1 : 1) > 0;
    case kCmdPriorityLow:
    case kCmdPriorityNormal:
    case kCmdPriorityHigh:
      // Low, Normal and High must be consecutive: Low gives priority 0 and High gives 2, matching
      // check().
      return engine_set_priority(ids, command - kCmdPriorityLow) > 0;
    case kCmdProperties:
      host.show_properties(ids.front());
      return true;  // the dialog may have changed the torrent
    case kCmdUpdateTracker:
      return engine_update_tracker(ids) > 0;
    case kCmdOpenFolder:
      for (const TorrentId& id : ids) {
        TorrentLocation where;
        if (engine_location(id, &where)) host.open_folder(where.base_path);
      }
      // Opening folders changes no torrent, so the result is false.
      return false;
    case kCmdSetLocation:
      return set_location(ids, host);
    default:
      // Every command from kCmdNewLabel upward is treated as a label command.
      if (command >= kCmdNewLabel) return label(command, ids, host, labels);
      return false;
  }
}

}  // namespace ke
