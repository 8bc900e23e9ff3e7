/*
 * Holds the main window's pure helpers: menu and toolbar tables, window placement packing and
 * checks, status bar texts, rate menus, web search links, the boss key, tray and notification
 * texts, the statistics text and the UI timer. Each function maps its inputs to a value; only
 * UiTickSchedule keeps state between calls, and main_menu_conditions reads the global settings.
 */
#include "ui/main_commands.h"

#include <algorithm>

#include "foundation/format.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"

namespace ke {

namespace {

constexpr uint16_t ctrl(char c) {
  // The letter's code in the low bits with the Ctrl flag set.
  return uint16_t(kAccelCtrl | uint16_t(c));
}

// UI string numbers of the menus and the toolbar.
enum : int {
  kTxtAbout = 324,
  kTxtAddTorrent = 325,
  kTxtAddTorrentAsk = 326,
  kTxtAddUrl = 327,
  kTxtCreate = 328,
  kTxtDebugInfo = 329,
  kTxtExit = 330,
  kTxtFile = 331,
  kTxtHelp = 332,
  kTxtOptions = 333,
  kTxtPreferences = 334,
  kTxtRss = 335,
  kTxtShowDetails = 336,
  kTxtShowStatus = 337,
  kTxtShowToolbar = 338,
  kTxtStatistics = 339,
  kTxtCheckUpdates = 340,
  kTxtWebpage = 341,
  kTxtTrayExit = 508,
  kTxtTrayShowHide = 509,
  kTxtTrayPauseAll = 510,
  kTxtTrayResumeAll = 511,
  kTxtTrayWebpage = 512,
  kTxtDiskOverloaded = 313,
  kTxtListenError = 315,
  kTxtNatError = 316,
  kTxtNetworkOk = 317,
  kTxtSchedLimited = 318,
  kTxtSchedStopped = 319,
  kTxtTrayTip = 320,
  kTxtUnlimited = 322,
  kTxtDhtDisabled = 297,
  kTxtDhtLogin = 298,
  kTxtDhtPeers = 299,
  kTxtDhtUpdating = 300,
  kTxtDhtWaiting = 301,
  kTxtDown = 309,
  kTxtUp = 310,
  kTxtStatistics312 = 312,
  kTxtFinished = 515,
  kTxtRssStarted = 516,
  kTxtNewVersion = 517,
  kTxtTorrentError = 518,
};

// The text of an n-character buffer filler such as size_text.
template <class F>
std::u16string filled(F fill) {
  char16_t buffer[64];
  fill(buffer);
  // The text is read up to the filler's first null.
  return buffer;
}

std::u16string speed(uint64_t rate) {
  return filled([&](char16_t* b) { speed_text(b, rate); });
}

std::u16string size(uint64_t bytes, bool allow_bytes) {
  return filled([&](char16_t* b) { size_text(b, allow_bytes, bytes); });
}

std::u16string_view trim_blanks(std::u16string_view s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

int parse_int(std::u16string_view s) {
  s = trim_blanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == u'-' || s[0] == u'+')) {
    negative = s[0] == u'-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') break;
    // Digits stop at the first non-digit and saturate at INT32_MAX. Example: " -12ab" gives -12;
    // "", "+" or "x" give 0.
    v = std::min<int64_t>(v * 10 + (c - u'0'), INT32_MAX);
  }
  return int(negative ? -v : v);
}

}  // namespace

// ---- Menus ----

namespace {

// Entries with a fifth field carry the condition bit that main_menu_conditions sets from the
// settings.
constexpr MenuEntry kMainMenu[] = {
    {kTxtFile, 0, 0, kMenuSubmenu},
    {kTxtAddTorrent, kCmdAddTorrent, ctrl('O'), 0},
    {kTxtAddTorrentAsk, kCmdAddTorrentAsk, ctrl('D'), 0},
    {kTxtAddUrl, kCmdAddUrl, ctrl('U'), 0},
    {kTxtCreate, kCmdMaker, ctrl('N'), kMenuSeparator},
    {kTxtExit, kCmdExit, 0, kMenuSeparator | kMenuLast},
    {kTxtOptions, 0, 0, kMenuSubmenu},
    {kTxtPreferences, kCmdPreferences, ctrl('P'), 0},
    {kTxtRss, kCmdRss, ctrl('R'), 0},
    {kTxtShowToolbar, kCmdShowToolbar, kVkF1 + 3, kMenuSeparator, kCondToolbar},
    {kTxtShowDetails, kCmdShowDetails, kVkF1 + 4, 0, kCondDetails},
    {kTxtShowStatus, kCmdShowStatus, kVkF1 + 5, kMenuLast, kCondStatus},
    {kTxtHelp, 0, 0, kMenuSubmenu | kMenuLast},
    {kTxtWebpage, kCmdWebpage, 0, 0},
    {kTxtCheckUpdates, kCmdCheckUpdate, 0, 0},
    {kTxtStatistics, kCmdStatistics, 0, 0},
    {kTxtDebugInfo, kCmdDebugInfo, 0, 0},
    {kTxtAbout, kCmdAbout, 0, kMenuSeparator | kMenuLast},
};

constexpr MenuEntry kTrayMenu[] = {
    {kTxtTrayShowHide, kCmdShowHide, 0, 0},
    {kTxtTrayPauseAll, kCmdPauseAll, 0, kMenuSeparator},
    {kTxtTrayResumeAll, kCmdResumeAll, 0, 0},
    {kTxtTrayWebpage, kCmdWebpage, 0, kMenuSeparator},
    {kTxtTrayExit, kCmdTrayExit, 0, kMenuSeparator | kMenuLast},
};

}  // namespace

std::span<const MenuEntry> main_menu() {
  return kMainMenu;
}

std::span<const MenuEntry> tray_menu() {
  return kTrayMenu;
}

uint32_t main_menu_conditions() {
  uint32_t bits = 0;
  if (g_settings.show_toolbar) bits |= 1u << kCondToolbar;
  if (g_settings.show_details) bits |= 1u << kCondDetails;
  if (g_settings.show_status) bits |= 1u << kCondStatus;
  return bits;
}

const std::vector<ToolButton>& toolbar_buttons() {
  // Entries of -1 with command 0 carry neither a command nor a string.
  static const std::vector<ToolButton> buttons = {
      {0, kCmdAddTorrent, 417}, {1, kCmdAddUrl, 418}, {2, kCmdMaker, 419}, {-1, 0, 0},
      {3, kCmdRemove, 424},     {-1, 0, 0},           {4, kCmdStart, 425}, {5, kCmdPause, 423},
      {6, kCmdStop, 426},       {-1, 0, 0},           {7, kCmdMoveUp, 422}, {8, kCmdMoveDown, 421},
  };
  return buttons;
}

// ---- Placement ----

WindowPlacement placement_from_blob(const uint8_t (&b)[kPlacementBytes]) {
  WindowPlacement p;
  // x and y are signed: bytes F6 FF give -10, so positions left of or above the origin come back
  // intact.
  p.x = int16_t(uint16_t(b[0] | (b[1] << 8)));
  p.y = int16_t(uint16_t(b[2] | (b[3] << 8)));
  p.width = uint16_t(b[4] | (b[5] << 8));
  p.height = uint16_t(b[6] | (b[7] << 8));
  p.flags = b[8];
  return p;
}

void placement_to_blob(const WindowPlacement& p, uint8_t (&b)[kPlacementBytes]) {
  const uint16_t v[4] = {uint16_t(p.x), uint16_t(p.y), p.width, p.height};
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(v[i]);
    b[2 * i + 1] = uint8_t(v[i] >> 8);
  }
  b[8] = p.flags;
  // The tenth byte is written as 0 and never read by placement_from_blob.
  b[9] = 0;
}

bool placement_usable(const WindowPlacement& p, const std::vector<ScreenRect>& screens) {
  if (p.width == 0 || p.height == 0) return false;
  const int left = p.x, top = p.y, right = p.x + int(p.width), bottom = p.y + int(p.height);
  for (const ScreenRect& s : screens) {
    // Usable when the rectangle overlaps any screen by at least one pixel; a zero size or an empty
    // screen list gives false.
    if (left < s.x + s.width && s.x < right && top < s.y + s.height && s.y < bottom) return true;
  }
  return false;
}

int clamp_split(int wanted, int height) {
  // max is applied last, so when height is under twice kSplitMinimum the minimum wins.
  return std::max(kSplitMinimum, std::min(wanted, height - kSplitMinimum));
}

// ---- Status bar ----

std::vector<int> status_part_edges(int width) {
  // Example: width 1000 gives 290, 410, 500, 660, 820 and a closing -1, six parts to match
  // status_texts.
  return {width - 710, width - 590, width - 500, width - 340, width - 180, -1};
}

namespace {

std::u16string scheduler_text(const StatusInputs& in) {
  // A disk overload hides the scheduler state; other scheduler_cell values show nothing.
  if (in.disk_overloaded) return ui_text(kTxtDiskOverloaded);
  if (in.scheduler_cell == 1) return ui_text(kTxtSchedLimited);
  if (in.scheduler_cell == 2) return ui_text(kTxtSchedStopped);
  return u"";
}

std::u16string network_text(const StatusInputs& in) {
  if (!in.listening) return ui_text(kTxtListenError);
  if (in.upnp_port != 0)
    return wformat_alloc(u"UPnP(%d)%s", in.upnp_port, in.incoming ? u" OK" : u"");
  // NAT trouble needs no incoming and over 50 outgoing connections; 0 and 50 shows nothing.
  if (in.incoming == 0 && in.outgoing > 50) return ui_text(kTxtNatError);
  if (in.incoming > 0 && in.outgoing > 5) return ui_text(kTxtNetworkOk);
  return u"";
}

std::u16string dht_text(const StatusInputs& in) {
  if (!in.dht_enabled) return ui_text(kTxtDhtDisabled);
  // Any non-negative bootstrap value shows the waiting text; -1 shows the node count with the
  // login text, other negatives the count with the updating text while lookups run.
  if (in.dht_bootstrap > 0 || in.dht_bootstrap == 0) return ui_text(kTxtDhtWaiting);
  if (in.dht_bootstrap == -1)
    return wformat_alloc(ui_text(kTxtDhtPeers), in.dht_nodes, ui_text(kTxtDhtLogin));
  return wformat_alloc(ui_text(kTxtDhtPeers), in.dht_nodes,
                       in.dht_lookups > 0 ? ui_text(kTxtDhtUpdating) : u"");
}

}  // namespace

std::vector<std::u16string> status_texts(const StatusInputs& in) {
  return {
      u"",
      scheduler_text(in),
      network_text(in),
      dht_text(in),
      wformat_alloc(ui_text(kTxtDown), speed(in.down_rate), size(in.downloaded, false)),
      wformat_alloc(ui_text(kTxtUp), speed(in.up_rate), size(in.uploaded, false)),
  };
}

// ---- Rate menus ----

std::vector<RateMenuEntry> parse_rate_menu(std::u16string_view text) {
  std::vector<RateMenuEntry> entries;
  while (entries.size() < kRateMenuMax) {
    const size_t comma = text.find(u',');
    const std::u16string_view item = trim_blanks(text.substr(0, comma));
    // An empty item becomes a separator entry.
    if (item.empty())
      entries.push_back({true, 0});
    else
      entries.push_back({false, parse_int(item)});
    if (comma == std::u16string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // A list that ends with a comma has no entry after it.
  if (!entries.empty() && entries.back().separator && (text.empty() || text.back() == u','))
    entries.pop_back();
  return entries;
}

std::u16string rate_menu_label(int kbps) {
  // 0 means no limit.
  if (kbps == 0) return ui_text(kTxtUnlimited);
  return wformat_alloc(u"%d kB/s", kbps);
}

// ---- Web search ----

std::vector<SearchEngine> parse_search_list(std::u16string_view text) {
  std::vector<SearchEngine> list;
  while (!text.empty()) {
    size_t end = text.find_first_of(u"\r\n");
    std::u16string_view line = text.substr(0, end);
    if (end == std::u16string_view::npos) {
      text = {};
    } else {
      // A line may end with CR, LF or CRLF; CRLF is consumed as one break.
      if (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
      text.remove_prefix(end + 1);
    }
    const size_t bar = line.find(u'|');
    if (trim_blanks(line).empty()) {
      // Blank lines become entries with an empty name, which web_search_url skips when counting.
      list.push_back({});
    } else if (bar == std::u16string_view::npos) {
      list.push_back({std::u16string(line), u""});
    } else {
      list.push_back({std::u16string(line.substr(0, bar)), std::u16string(line.substr(bar + 1))});
    }
  }
  return list;
}

std::optional<std::u16string> web_search_url(std::u16string_view search_list, int selected,
                                             std::u16string_view query) {
  query = trim_blanks(query);
  if (query.empty() || query.size() > 1023) return std::nullopt;
  int index = 0;
  for (const SearchEngine& e : parse_search_list(search_list)) {
    if (e.name.empty()) continue;
    // selected counts only named entries, so blank lines do not shift it; an out-of-range index
    // gives nullopt.
    if (index++ != selected) continue;
    // %U escapes bytes: the query goes out as UTF-8.
    const std::string utf8 = wide_to_utf8(query);
    // The engine's URL comes first and the escaped query is appended to it.
    return u16(format_temp("%s%U", wide_to_utf8(e.url), utf8));
  }
  return std::nullopt;
}

// ---- Boss key ----

BossKey parse_boss_key(int32_t setting) {
  BossKey k;
  // Low byte the key code, bits 8 to 10 Shift, Ctrl and Alt. Example: 0x0341 gives key 0x41 with
  // Shift and Ctrl.
  k.vk = uint16_t(setting & 0xFF);
  const int mods = (setting >> 8) & 0xFF;
  k.shift = (mods & 1) != 0;
  k.ctrl = (mods & 2) != 0;
  k.alt = (mods & 4) != 0;
  return k;
}

// ---- Tray ----

std::u16string tray_tooltip(std::u16string_view title, const TrayCounts& c, uint32_t down_rate,
                            uint32_t up_rate) {
  std::u16string tip =
      wformat_alloc(ui_text(kTxtTrayTip), std::u16string(title), c.running_incomplete,
                    c.active_incomplete, c.running_complete, c.active_complete, speed(down_rate),
                    speed(up_rate));
  // Longer tips are cut to 127 characters.
  if (tip.size() > 127) tip.resize(127);
  return tip;
}

Balloon parse_balloon(std::u16string_view text) {
  Balloon b;
  if (!text.empty() && text[0] == u'!') {
    b.error = true;
    text.remove_prefix(1);
  }
  const size_t bar = text.find(u'|');
  // Example: "!Disk|Full" gives an error balloon titled "Disk" with body "Full"; without a bar the
  // whole text, up to 63 characters, is the title.
  b.title = std::u16string(text.substr(0, std::min<size_t>(bar, 63)));
  if (bar != std::u16string_view::npos) b.body = std::u16string(text.substr(bar + 1, 255));
  return b;
}

std::u16string notification_text(int kind, std::u16string_view name, std::u16string_view error) {
  const std::u16string n(name), e(error);
  switch (kind) {
    case kNotifyFinished:
      return wformat_alloc(ui_text(kTxtFinished), n);
    case kNotifyError:
      return wformat_alloc(ui_text(kTxtTorrentError), n, e);
    case kNotifyRssStarted:
      return wformat_alloc(ui_text(kTxtRssStarted), n);
    case kNotifyNewVersion:
      return ui_text(kTxtNewVersion);
    default:
      // Unknown kinds give an empty text.
      return u"";
  }
}

// ---- Statistics ----

std::u16string statistics_text(const StatisticsInputs& in) {
  // Upload and download sums allow the plain byte form.
  const std::u16string up = size(uint64_t(in.tu) + in.uploaded, true);
  const std::u16string down = size(uint64_t(in.td) + in.downloaded, true);
  const std::u16string time =
      filled([&](char16_t* b) { duration_text(b, uint64_t(in.rt) + in.seconds_since_update); });
  return wformat_alloc(ui_text(kTxtStatistics312), up, down, time, in.fd, in.st, in.incoming,
                       in.outgoing, in.disk_queue, in.connections, in.half_open);
}

// ---- The timer ----

uint32_t ui_tick_interval(uint8_t update_gui_every) {
  constexpr uint32_t kIntervals[] = {500, 1000, 1500, 2000, 5000, 10000};
  // Out-of-range settings fall back to 1000 ms; setting 3 gives 2000.
  return kIntervals[update_gui_every < std::size(kIntervals) ? update_gui_every : 1];
}

TickDuties UiTickSchedule::tick(const TickInputs& in) {
  TickDuties d;
  // The first tick only sets first and ask_association; it never asks for a refresh.
  if (first_) {
    first_ = false;
    d.first = true;
    d.ask_association = in.check_assoc && !in.automation;
  } else {
    // The 30th tick after the first, then every 30th, sets thirtieth; the update check also needs
    // more than 86400 seconds since the last one.
    if (++counter_ >= 30) {
      counter_ = 0;
      d.thirtieth = true;
      d.keep_awake = in.prevent_standby && in.any_active;
      d.update_check = in.check_update && in.unix_now - in.last_update_check > 86400;
    }
    d.refresh = in.visible;
  }
  return d;
}

bool festive_due(const FestiveInputs& in) {
  if ((in.extras & kExtrasFestiveDone) || in.automation || !in.window_enabled) return false;
  const LocalTime& t = in.local;
  if (t.month != 12 || (t.day != 24 && t.day != 25) || t.hour < 14 || t.hour > 20) return false;
  // Only on 24 or 25 December between 14:00 and 20:59, and only when both mouse readings are
  // present and differ.
  return in.mouse_x && in.prev_mouse_x && *in.mouse_x != *in.prev_mouse_x;
}

}  // namespace ke
