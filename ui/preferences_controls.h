// The Settings dialog without widgets: its nine pages as control tables, and the generic
// loading, validation and storing that work from those tables.
//
// Each page lists its controls in creation order (the order the dialog-text table gives
// their captions in). Most controls are bound to a setting, so a page's values are loaded
// from g_settings, checked and stored back without page-specific code; a few custom
// controls (the language list, the scheduler table, the boss key, the Advanced list) are
// filled by their pages. A check box may govern the controls after it: while it is clear
// they are disabled.
//
// The widgets read and write a page through `PageValues`, one `ControlValue` per table
// entry. GUI thread; g_settings is written only by store_page and commit_form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

inline constexpr int kPreferencesPageCount = 9;
enum PreferencesPage : int {
  kPageGeneral = 0,
  kPageAppearance = 1,
  kPageFolders = 2,
  kPageNetwork = 3,
  kPageTorrents = 4,
  kPageSeeding = 5,
  kPageScheduler = 6,
  kPageOther = 7,
  kPageAdvanced = 8,
};

// The dialog's own template and caption texts.
inline constexpr int kPreferencesTemplate = 19;
// Messages of the dialog (UI string numbers).
inline constexpr int kUiBadInteger = 504;
inline constexpr int kUiBadPort = 503;
inline constexpr int kUiRestartNeeded = 484;

enum class ControlKind : uint8_t {
  kGroup,   // a frame with a caption; the controls after it sit inside
  kLabel,   // static text
  kCheck,   // check box: a byte or bool setting, 0 or 1
  kText,    // edit box: a text setting
  kInt,     // edit box: an int setting
  kList,    // drop-down list: a byte or int setting (the item index, or `values`)
  kButton,  // push button with a page-specific action (`custom` says which)
  kFolder,  // "..." button: picks a folder into the text box just before it
  kCustom,  // a control its page builds and fills (`custom` says which)
};

enum class CustomControl : uint8_t {
  kNone,
  kAssociate,       // General: associate with .torrent files now
  kLanguage,        // Appearance: the language list (setting `language`)
  kMoreLanguages,   // Appearance: the web page with more languages
  kRandomPort,      // Network: writes a random port into the port box
  kSchedulerTable,  // Scheduler: the 7 x 24 table (the form's working copy)
  kHotKey,          // Other: the boss key (setting `boss_key`)
  kAdvancedList,    // Advanced: the settings list and its editor
  kAdvancedValue,
  kAdvancedTrue,
  kAdvancedFalse,
  kAdvancedSet,
  kAdvancedReset,
};

enum class ValueCheck : uint8_t {
  kNone,
  kInteger,  // a signed 32-bit integer
  kPort,     // an integer from 1 to 65535
};

// Layout hints for the widgets (the behaviour never depends on them).
enum ControlLayout : uint8_t {
  kLayoutBeside = 1,     // on the same row as the control before it
  kLayoutMultiline = 2,  // text box or label of several lines
  kLayoutWide = 4,       // edit box that takes the rest of its row
  kLayoutGrow = 8,       // takes the height the page has left (lists, long texts)
};

struct PageControl {
  ControlKind kind;
  int16_t caption;      // UI string number; 0 none
  const char* setting;  // bound setting key; nullptr for none
  uint8_t governs;      // check boxes: following controls disabled while clear
  bool blank_when_zero;
  ValueCheck check;
  int16_t items;          // lists: UI string of the items; folders: the picker's title
  const int32_t* values;  // lists: item index -> stored value (nullptr: the index itself)
  uint8_t value_count;
  int16_t scale;  // integers: shown as value / scale, stored as typed x scale (0 means 1)
  CustomControl custom;
  uint8_t layout;  // ControlLayout bits
  uint8_t group;   // 0: the latest frame above; n: the page's n-th frame (1-based)
};

// A drop-down list whose items stand for stored values (item index -> value).
struct ValueList {
  const int32_t* values;
  int count;
};
// The item that shows `value`: the last whose value is at most it (the first when none is).
[[nodiscard]] int value_list_item(ValueList list, int64_t value);
// The value of `item`, the item taken into the list's range.
[[nodiscard]] int32_t value_list_value(ValueList list, int item);

// The seeding-time items (UI string 505) of the Seeding page and of a torrent's
// properties, in seconds: (Ignore), 90 minutes, 2 hours ... 36 hours.
inline constexpr int32_t kSeedTimeSeconds[] = {0,     5400,  7200,  10800,  14400, 18000,
                                               21600, 25200, 28800, 32400,  36000, 43200,
                                               57600, 72000, 86400, 108000, 129600};
inline constexpr ValueList kSeedTimes{kSeedTimeSeconds, int(std::size(kSeedTimeSeconds))};

struct PageDesc {
  int16_t name;         // UI string of the tree text and header
  int16_t template_id;  // for the page's control texts
  const PageControl* controls;
  int count;
};

[[nodiscard]] const PageDesc& preferences_page(int page);
// The index of the control bound to `setting` on a page, or -1.
[[nodiscard]] int find_control(int page, std::string_view setting);

// ---- Values ----

// What one control holds: check boxes 0 or 1, lists and the language list an item index
// (-1 none), the boss key its value; edit boxes their text.
struct ControlValue {
  int32_t number = 0;
  std::u16string text;
  friend bool operator==(const ControlValue&, const ControlValue&) = default;
};
using PageValues = std::vector<ControlValue>;

// The page's values from g_settings. Integers show value / scale, blank when 0 for
// blank-when-zero boxes; a list with `values` selects the last item whose value is at most
// the setting; the boss key gets Alt when it has no modifier.
[[nodiscard]] PageValues load_page(int page);

// Which controls are enabled: a clear governing check box disables the controls it
// governs. Page-specific greying (the association button) comes on top.
[[nodiscard]] std::vector<bool> page_enabled(int page, const PageValues& values);

// The first control whose value would not be stored: message is the UI string to show.
struct ControlError {
  int page = -1;
  int control = -1;
  int message = 0;
  [[nodiscard]] bool ok() const { return message == 0; }
};
[[nodiscard]] ControlError validate_page(int page, const PageValues& values);

// Stores every bound control of a page (the values must have passed validate_page). The
// language list is left to commit_form.
void store_page(int page, const PageValues& values);

// Parses a whole signed 32-bit decimal (blanks around it allowed); false for anything else.
[[nodiscard]] bool parse_int32(std::u16string_view text, int32_t* out);

// The port "Random port" writes: (ms since system start x 0xDEADBEEF, 32 bits) mod 55000
// + 10000.
[[nodiscard]] uint16_t random_port(uint64_t tick_ms);

// ---- The boss key ----
// Low byte the key (the virtual-key numbering: letters and digits are their ASCII codes,
// F1 0x70 ...), the next byte the modifiers.
inline constexpr int kHotKeyShift = 1, kHotKeyCtrl = 2, kHotKeyAlt = 4;
[[nodiscard]] inline int32_t hot_key_value(int key, int modifiers) {
  return key == 0 ? 0 : int32_t((key & 0xFF) | ((modifiers & 7) << 8));
}
// A key without modifier gets Alt (the hot-key control accepts none without).
[[nodiscard]] int32_t hot_key_normalized(int32_t value);

// ---- The application's part ----

// What the dialog needs from the program around it: the program fills in its entries
// (association, autostart, languages) and the main window its duties after applying.
// Empty entries fall back: no association (the button stays enabled and does nothing), no
// autostart, English only, engine_apply_settings, nothing after applying, settings_save.
struct PreferencesHost {
  std::function<bool()> is_associated;
  std::function<bool()> associate;
  std::function<bool(bool on)> update_autostart;
  std::function<std::vector<std::u16string>()> language_list;  // entry 0 English
  std::function<int32_t(int index)> language_key_of_index;     // -1 outside
  std::function<int(int32_t key)> language_index_of_key;       // -1 unknown
  std::function<void()> apply;        // pushes the settings into the engine
  std::function<void()> after_apply;  // the window's duties: watch, layout, tray, boss key
  std::function<bool()> save;         // writes settings.dat
};
void set_preferences_host(const PreferencesHost& host);
[[nodiscard]] PreferencesHost& preferences_host();

// The languages the Appearance page lists, and index <-> `language` key through the host.
[[nodiscard]] std::vector<std::u16string> preferences_languages();

// ---- The dialog's state ----

inline constexpr int kSchedulerCellCount = 168;

struct PreferencesForm {
  std::array<PageValues, kPreferencesPageCount> pages;
  std::array<bool, kPreferencesPageCount> opened{};
  std::array<uint8_t, kSchedulerCellCount> sched_table{};  // the working copy
};

// A form with the scheduler table copied from g_settings and no page opened.
[[nodiscard]] PreferencesForm open_form();
// Loads a page into the form the first time it is shown.
void open_page(PreferencesForm& form, int page);

struct CommitResult {
  ControlError error;           // when set nothing was stored
  bool restart_notice = false;  // the language changed: tell the user to restart
};
// OK and Apply: validates the opened pages in page order (stopping at the first bad value),
// stores them, the language, the scheduler table and autostart, applies the settings,
// runs the window's duties and saves settings.dat.
[[nodiscard]] CommitResult commit_form(const PreferencesForm& form);

}  // namespace ke
