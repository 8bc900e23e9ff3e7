// The main window without Qt: its command numbers, the menus and the toolbar as tables, the
// keyboard accelerators, the saved placement, the split line, the status-bar and tray texts,
// the rate menus, the web search, the boss key and the schedule of the user-interface timer.
// ui/qt/main_window.h builds the widgets over these.
//
// GUI thread; nothing here takes the engine lock or touches engine state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"
#include "ui/menu_table.h"
#include "ui/torrent_commands.h"

namespace ke {

// ---- Commands ----

enum MainCommand : int {
  // Torrent commands on the list's selection (ui/torrent_commands.h; the list runs them).
  kCmdTorrentFirst = kCmdStop,
  kCmdTorrentLast = kCmdSetLocation,
  // The window's own.
  kCmdShowHide = 60,
  kCmdResumeAll = 61,
  kCmdPauseAll = 62,
  kCmdTrayExit = 63,
  kCmdExit = 64,
  kCmdAddTorrent = 65,
  kCmdAddTorrentAsk = 67,  // ask for the save location even with a default folder
  kCmdPreferences = 68,
  kCmdAbout = 69,
  kCmdWebpage = 70,
  kCmdCheckUpdate = 71,
  kCmdMaker = 72,
  kCmdAddUrl = 73,
  kCmdDebugInfo = 74,
  kCmdShowDetails = 75,
  kCmdShowToolbar = 76,
  kCmdShowStatus = 77,
  kCmdWebSearch = 78,
  kCmdRss = 79,
  kCmdStatistics = 80,
};

// ---- Menus as tables (ui/menu_table.h) ----

// Condition bits of the main menu: the three "Show" items carry a check mark that follows
// their setting.
enum MainMenuCondition : int8_t { kCondToolbar = 0, kCondDetails = 1, kCondStatus = 2 };
// The condition bits from show_toolbar, show_details and show_status.
[[nodiscard]] uint32_t main_menu_conditions();

// The menu bar: three sub-menus, each followed by its items.
[[nodiscard]] std::span<const MenuEntry> main_menu();
// The tray icon's menu (one level).
[[nodiscard]] std::span<const MenuEntry> tray_menu();

struct ToolButton {
  int image;    // index in the toolbar image strip; -1 for a separator
  int command;
  int tooltip;  // UI string number
};
// The main toolbar, left to right (the search button is separate: image 9, kCmdWebSearch).
[[nodiscard]] const std::vector<ToolButton>& toolbar_buttons();
inline constexpr int kSearchButtonImage = 9;

// ---- Placement ----

// The `mainwnd` record: x, y signed 16-bit, width, height unsigned 16-bit (little-endian),
// then the flags byte.
struct WindowPlacement {
  int16_t x = 0;
  int16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t flags = 0;
};
inline constexpr uint8_t kPlacementMaximized = 0x1;
inline constexpr uint8_t kPlacementHidden = 0x4;
inline constexpr size_t kPlacementBytes = 10;

[[nodiscard]] WindowPlacement placement_from_blob(const uint8_t (&blob)[kPlacementBytes]);
void placement_to_blob(const WindowPlacement& p, uint8_t (&blob)[kPlacementBytes]);

struct ScreenRect {
  int x, y, width, height;
};
// True when the saved rectangle may be used: a width other than 0 and a rectangle that
// overlaps one of the screens. Otherwise the system's default position and size apply.
[[nodiscard]] bool placement_usable(const WindowPlacement& p, const std::vector<ScreenRect>& screens);

// The split line's distance from the bottom, clamped so that both the list and the detail
// tabs keep at least 100 pixels of a view `height` tall.
inline constexpr int kSplitMinimum = 100;
[[nodiscard]] int clamp_split(int wanted, int height);

// ---- Status bar ----

// What the status bar shows, copied from the engine under its lock.
struct StatusInputs {
  bool disk_overloaded = false;
  uint8_t scheduler_cell = 0;  // 0 full speed, 1 limited, 2 stopped
  bool listening = true;
  uint16_t upnp_port = 0;  // mapped external port, 0 for none
  uint32_t incoming = 0;   // connections accepted since start
  uint32_t outgoing = 0;   // connections made since start
  bool dht_enabled = false;
  int dht_bootstrap = 1;   // >0 countdown, 0 pinging, -1 lookup, -2 joined
  uint32_t dht_nodes = 0;
  int dht_lookups = 0;
  uint32_t down_rate = 0;  // B/s
  uint32_t up_rate = 0;
  uint64_t downloaded = 0;  // since start
  uint64_t uploaded = 0;
};
inline constexpr int kStatusParts = 6;
// The right edges of the parts, measured from the right end of a bar `width` wide; the
// last part runs to the end (-1).
[[nodiscard]] std::vector<int> status_part_edges(int width);
[[nodiscard]] std::vector<std::u16string> status_texts(const StatusInputs& in);

// ---- Rate menus ----

struct RateMenuEntry {
  bool separator = false;
  int kbps = 0;
};
inline constexpr size_t kRateMenuMax = 32;
// The comma-separated list of gui.ulrate_menu / gui.dlrate_menu: at most 32 entries, an
// empty entry a separator.
[[nodiscard]] std::vector<RateMenuEntry> parse_rate_menu(std::u16string_view text);
// "Unlimited" for 0, "%d kB/s" otherwise.
[[nodiscard]] std::u16string rate_menu_label(int kbps);

// ---- Web search ----

struct SearchEngine {
  std::u16string name;  // empty for a separator (an empty line)
  std::u16string url;
};
// The lines of search_list ("name|URL"), empty lines kept as separators.
[[nodiscard]] std::vector<SearchEngine> parse_search_list(std::u16string_view text);
// The URL to open for `query` with engine number `selected` (counting only non-empty
// lines): the engine's URL followed by the trimmed query URL-encoded in UTF-8. None when
// the trimmed query is empty or longer than 1023 units, or there is no such engine.
[[nodiscard]] std::optional<std::u16string> web_search_url(std::u16string_view search_list,
                                                           int selected, std::u16string_view query);

// ---- Boss key ----

struct BossKey {
  uint16_t vk = 0;  // 0: none
  bool shift = false, ctrl = false, alt = false;
};
// boss_key: the low byte the virtual key, the next byte the modifier bits 1 Shift, 2 Ctrl,
// 4 Alt.
[[nodiscard]] BossKey parse_boss_key(int32_t setting);

// ---- Tray ----

struct TrayCounts {
  uint32_t running_incomplete = 0;
  uint32_t active_incomplete = 0;  // running or queued
  uint32_t running_complete = 0;
  uint32_t active_complete = 0;
};
// The tooltip, cut to 127 characters.
[[nodiscard]] std::u16string tray_tooltip(std::u16string_view title, const TrayCounts& c,
                                          uint32_t down_rate, uint32_t up_rate);

struct Balloon {
  bool error = false;
  std::u16string title;  // at most 63
  std::u16string body;   // at most 255
};
// "!" first: an error balloon; "title|body".
[[nodiscard]] Balloon parse_balloon(std::u16string_view text);

// Engine notifications: what a balloon says.
enum NotifyKind : int {
  kNotifyFinished = 1,
  kNotifyError = 2,
  kNotifyRssStarted = 3,
  kNotifyNewVersion = 256,
};
[[nodiscard]] std::u16string notification_text(int kind, std::u16string_view name,
                                               std::u16string_view error);

// ---- The statistics box ----

struct StatisticsInputs {
  int64_t tu = 0, td = 0, rt = 0;  // lifetime totals as stored
  uint64_t uploaded = 0, downloaded = 0;  // since start (when the base was taken)
  uint64_t seconds_since_update = 0;
  int32_t fd = 0, st = 0;
  uint32_t incoming = 0, outgoing = 0, disk_queue = 0, connections = 0, half_open = 0;
};
[[nodiscard]] std::u16string statistics_text(const StatisticsInputs& in);

// ---- The user-interface timer ----

inline constexpr uint32_t kUiFirstTickMs = 100;
// The period that update_gui_every (0..5) selects; another value gives the default (1000).
[[nodiscard]] uint32_t ui_tick_interval(uint8_t update_gui_every);

struct TickInputs {
  uint64_t tick_ms = 0;  // the monotonic clock
  int64_t unix_now = 0;  // the engine clock
  bool visible = true;   // neither hidden nor minimised
  bool check_update = false;
  int64_t last_update_check = 0;  // engine time of the last check
  bool prevent_standby = false;
  bool any_active = false;        // a torrent running, checking or queued
  bool check_assoc = false;       // check_assoc_on_start
  bool automation = false;
};

// What one tick must do besides the program's periodic duties (which the host runs).
struct TickDuties {
  bool first = false;           // the first tick: association question
  bool ask_association = false;
  bool thirtieth = false;       // every 30th tick after the first
  bool keep_awake = false;      // tell the system it is needed
  bool update_check = false;    // start an automatic update check
  bool refresh = false;         // redraw the views
};

// The timer's own state: the first tick, then a signed 8-bit counter that wraps at 30.
class UiTickSchedule {
 public:
  [[nodiscard]] TickDuties tick(const TickInputs& in);
  [[nodiscard]] bool first_pending() const { return first_; }
  [[nodiscard]] int counter() const { return counter_; }

 private:
  bool first_ = true;
  int8_t counter_ = 0;
};

// The festive greeting: due on 24 and 25 December from 14:00 to 20:59 local time, unless
// already done (bit 0 of extras) or in automation mode, when the window is enabled and the
// pointer's x coordinate moved since the previous tick (and one was seen).
struct FestiveInputs {
  LocalTime local;
  int32_t extras = 0;
  bool automation = false;
  bool window_enabled = true;
  std::optional<int> mouse_x;       // now
  std::optional<int> prev_mouse_x;  // at the previous tick
};
[[nodiscard]] bool festive_due(const FestiveInputs& in);
inline constexpr int32_t kExtrasFestiveDone = 0x1;

}  // namespace ke
