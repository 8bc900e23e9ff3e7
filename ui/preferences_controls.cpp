/*
 * Describes each preferences page as a constexpr table of PageControl rows, each bound to a
 * setting by name. It moves values between the settings store and an editable PreferencesForm.
 * open_form copies the schedule table, and open_page loads a page's values the first time the page
 * is shown. commit_form checks every opened page before storing any of them, then handles the
 * language, schedule, autostart, apply and save steps through the hooks in the global
 * PreferencesHost set by set_preferences_host, or through engine defaults when a hook is unset.
 */
#include "ui/preferences_controls.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "session/engine_api.h"
#include "session/settings.h"

namespace ke {

namespace {

// ---- Table builders ----

constexpr PageControl make(ControlKind kind, int caption, const char* key, uint8_t layout = 0) {
  // Every field the builders below do not set stays zero, null or none.
  return {kind, int16_t(caption),     key,    0, false, ValueCheck::kNone, 0, nullptr, 0,
          0,    CustomControl::kNone, layout, 0};
}
constexpr PageControl group(int caption) {
  return make(ControlKind::kGroup, caption, nullptr);
}
constexpr PageControl label(int caption, uint8_t layout = 0) {
  return make(ControlKind::kLabel, caption, nullptr, layout);
}
// governs is how many of the following controls page_enabled disables while this box is unchecked.
constexpr PageControl check(int caption, const char* key, uint8_t governs = 0, uint8_t group = 0) {
  PageControl c = make(ControlKind::kCheck, caption, key);
  c.governs = governs;
  c.group = group;
  return c;
}
constexpr PageControl text(const char* key, uint8_t layout = kLayoutWide) {
  return make(ControlKind::kText, 0, key, layout);
}
constexpr PageControl integer(const char* key, ValueCheck check = ValueCheck::kInteger) {
  PageControl c = make(ControlKind::kInt, 0, key, kLayoutBeside);
  c.check = check;
  return c;
}
// With blank_when_zero, a stored 0 shows as an empty box, and an empty or blank entry passes the
// check and stores 0.
constexpr PageControl blank_zero_integer(const char* key) {
  PageControl c = integer(key);
  c.blank_when_zero = true;
  return c;
}
// items is the UI string holding the item texts. Without values, the chosen index itself is
// stored.
constexpr PageControl list(const char* key, int items, const int32_t* values = nullptr,
                           uint8_t value_count = 0) {
  PageControl c = make(ControlKind::kList, 0, key, kLayoutBeside);
  c.items = int16_t(items);
  c.values = values;
  c.value_count = value_count;
  return c;
}
// For a folder button, items holds the picker's title string, not a list.
constexpr PageControl folder(int caption, int title) {
  PageControl c = make(ControlKind::kFolder, caption, nullptr, kLayoutBeside);
  c.items = int16_t(title);
  return c;
}
constexpr PageControl button(int caption, CustomControl action, uint8_t layout = 0) {
  PageControl c = make(ControlKind::kButton, caption, nullptr, layout);
  c.custom = action;
  return c;
}
constexpr PageControl custom(CustomControl which, const char* key = nullptr, int caption = 0,
                             uint8_t layout = 0) {
  PageControl c = make(ControlKind::kCustom, caption, key, layout);
  c.custom = which;
  return c;
}

constexpr int kUiPickFolder = 506;
constexpr int kUiPickActiveFolder = 507;

// ---- The pages ----

constexpr PageControl kGeneral[] = {
    group(88),
    check(89, "check_update"),
    check(90, "activate_on_file"),
    check(91, "torrents_start_stopped"),
    check(92, "gui.alternate_color"),
    check(93, "sys.prevent_standby"),
    group(94),
    check(95, "close_to_tray"),
    check(96, "minimize_to_tray"),
    check(97, "tray.show"),
    check(98, "tray.single_click"),
    check(99, "notify_complete"),
    group(100),
    button(101, CustomControl::kAssociate),
    check(102, "check_assoc_on_start"),
    check(103, "autostart"),
    check(104, "show_add_dialog", 0, 1),
    check(105, "tray_activate", 0, 2),
};

constexpr PageControl kAppearance[] = {
    group(173),
    label(174),
    custom(CustomControl::kLanguage, "language", 0, kLayoutBeside),
    button(175, CustomControl::kMoreLanguages, kLayoutBeside),
    label(176),
    list("update_gui_every", 499),
    group(177),
    check(178, "confirm_when_deleting"),
    check(179, "confirm_exit"),
    group(180),
    text("search_list", kLayoutMultiline | kLayoutGrow),
};

// Unchecking 109 (governs 4) disables its text box, its folder button, and the move_if_defdir and
// dir_add_label boxes after them.
constexpr PageControl kFolders[] = {
    group(106),
    check(107, "dir_active_download_flag", 2),
    text("dir_active_download"),
    folder(108, kUiPickActiveFolder),
    check(109, "dir_completed_download_flag", 4),
    text("dir_completed_download"),
    folder(110, kUiPickFolder),
    check(111, "move_if_defdir"),
    check(112, "dir_add_label"),
    group(113),
    check(114, "dir_torrent_files_flag", 2),
    text("dir_torrent_files"),
    folder(115, kUiPickFolder),
    check(116, "dir_completed_torrents_flag", 2),
    text("dir_completed_torrents"),
    folder(117, kUiPickFolder),
};

// max_ul_rate_seed_flag governs 1, so unchecking it disables only the seed rate box.
constexpr PageControl kNetwork[] = {
    group(118),
    label(119),
    integer("bind_port", ValueCheck::kPort),
    button(120, CustomControl::kRandomPort, kLayoutBeside),
    check(121, "rand_port_on_start"),
    check(122, "upnp"),
    group(123),
    label(124),
    integer("max_ul_rate"),
    check(125, "max_ul_rate_seed_flag", 1),
    integer("max_ul_rate_seed"),
    label(126),
    integer("max_dl_rate"),
    group(127),
    label(128),
    text("tracker_ip", kLayoutBeside | kLayoutWide),
};

constexpr PageControl kTorrents[] = {
    group(129),
    label(130),
    integer("conns_globally"),
    label(131),
    integer("conns_per_torrent"),
    label(132),
    integer("ul_slots_per_torrent"),
    check(133, "extra_ulslots"),
    group(134),
    label(135),
    integer("max_active_torrent"),
    label(136),
    integer("max_active_downloads"),
    group(137),
    check(138, "enable_scrape"),
    check(139, "dht"),
    check(140, "prealloc_space"),
    check(141, "dht_per_torrent"),
};

// Loading divides and storing multiplies by 10. A stored 1505 shows as 150 (integer division), and
// a typed 200 stores 2000.
constexpr PageControl seed_ratio() {
  PageControl c = integer("seed_ratio");
  c.scale = 10;  // per mille shown as percent
  return c;
}

constexpr PageControl kSeeding[] = {
    group(142),
    label(143),
    seed_ratio(),
    label(144, kLayoutBeside),
    list("seed_time", 505, kSeedTimes.values, uint8_t(kSeedTimes.count)),
    check(145, "seeds_prioritized"),
    group(146),
    check(147, "seed_prio_limitul_flag", 2),
    integer("seed_prio_limitul"),
    label(148, kLayoutBeside),
};

// sched_enable governs 7, so unchecking it disables everything through sched_dl_rate but not the
// last group and its label.
constexpr PageControl kScheduler[] = {
    check(149, "sched_enable", 7),
    group(150),
    custom(CustomControl::kSchedulerTable, "sched_table"),
    group(151),
    label(152),
    blank_zero_integer("sched_ul_rate"),
    label(153),
    blank_zero_integer("sched_dl_rate"),
    group(154),
    label(155, kLayoutMultiline),
};

// dir_autoload_flag governs 3: the folder text, the folder button and dir_autoload_delete.
constexpr PageControl kOther[] = {
    group(156),
    check(157, "dir_autoload_flag", 3),
    text("dir_autoload"),
    folder(158, kUiPickFolder),
    check(159, "dir_autoload_delete"),
    group(160),
    label(161),
    text("proxy", kLayoutBeside | kLayoutWide),
    label(162, kLayoutBeside),
    list("proxy_type", 498),
    group(163),
    check(164, "append_incomplete"),
    group(165),
    custom(CustomControl::kHotKey, "boss_key", 166),
};

// None of these rows has a setting key, so loading, storing and checking pass over them.
constexpr PageControl kAdvanced[] = {
    group(167),
    custom(CustomControl::kAdvancedList, nullptr, 0, kLayoutGrow),
    label(168),
    button(169, CustomControl::kAdvancedTrue, kLayoutBeside),
    button(170, CustomControl::kAdvancedFalse, kLayoutBeside),
    custom(CustomControl::kAdvancedValue, nullptr, 0, kLayoutBeside | kLayoutWide),
    button(171, CustomControl::kAdvancedSet, kLayoutBeside),
    button(172, CustomControl::kAdvancedReset, kLayoutBeside),
};

// The row order is the page number used by preferences_page, open_page and commit_form.
constexpr PageDesc kPages[kPreferencesPageCount] = {
    {492, 20, kGeneral, int(std::size(kGeneral))},
    {490, 40, kAppearance, int(std::size(kAppearance))},
    {491, 21, kFolders, int(std::size(kFolders))},
    {493, 22, kNetwork, int(std::size(kNetwork))},
    {497, 23, kTorrents, int(std::size(kTorrents))},
    {496, 24, kSeeding, int(std::size(kSeeding))},
    {495, 25, kScheduler, int(std::size(kScheduler))},
    {494, 26, kOther, int(std::size(kOther))},
    {489, 27, kAdvanced, int(std::size(kAdvanced))},
};

// ---- Settings access ----

const SettingDesc* bound_setting(const PageControl& c) {
  // Rows without a key (groups, labels, buttons, folders) give nullptr, and every caller then
  // skips them.
  return c.setting ? setting_desc(settings_find(c.setting)) : nullptr;
}

// Bytes and bools read as one unsigned byte. Any other setting type reads as 0.
int64_t read_number(const SettingDesc& d) {
  switch (d.type) {
    case kSettingInt: {
      int32_t v;
      std::memcpy(&v, d.location, sizeof v);
      return v;
    }
    case kSettingByte:
    case kSettingBool:
      return *static_cast<const uint8_t*>(d.location);
    default:
      return 0;
  }
}

// Ints are clamped to the int32 range. Bytes keep only the low 8 bits, so 300 becomes 44. Bools
// store 0 or 1.
void write_number(const SettingDesc& d, int64_t value) {
  switch (d.type) {
    case kSettingInt: {
      const auto v = int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
      std::memcpy(d.location, &v, sizeof v);
      break;
    }
    case kSettingByte:
      *static_cast<uint8_t*>(d.location) = uint8_t(value);
      break;
    case kSettingBool:
      *static_cast<uint8_t*>(d.location) = value != 0;
      break;
    default:
      break;
  }
}

// A scale of 0 means the value is shown unscaled.
int scale_of(const PageControl& c) {
  return c.scale > 0 ? c.scale : 1;
}

// Counts the items in the UI string's list, stopping at the first empty item.
int item_count(int items) {
  int n = 0;
  for (const char16_t* item = ui_text(items); *item; item = ui_next_item(item)) ++n;
  return n;
}

// Without a value list, the stored value is clamped to a valid index. For example, 9 with 4 items
// gives 3, and an empty list gives 0.
int list_index_of(const PageControl& c, int64_t value) {
  if (c.values) return value_list_item({c.values, c.value_count}, value);
  return int(std::clamp<int64_t>(value, 0, std::max(item_count(c.items) - 1, 0)));
}

int64_t list_value_of(const PageControl& c, int index) {
  return c.values ? value_list_value({c.values, c.value_count}, index) : index;
}

ControlValue load_control(const PageControl& c) {
  ControlValue v;
  const SettingDesc* d = bound_setting(c);
  if (!d) return v;
  switch (c.kind) {
    case ControlKind::kCheck:
      v.number = read_number(*d) != 0;
      break;
    case ControlKind::kText:
      v.text = *static_cast<const std::u16string*>(d->location);
      break;
    case ControlKind::kInt: {
      const int64_t n = read_number(*d) / scale_of(c);
      // A blank_when_zero box holding 0 is left with empty text.
      if (!(c.blank_when_zero && n == 0)) v.text = u16(std::to_string(n));
      break;
    }
    case ControlKind::kList:
      v.number = list_index_of(c, read_number(*d));
      break;
    case ControlKind::kCustom:
      if (c.custom == CustomControl::kHotKey) {
        v.number = hot_key_normalized(int32_t(read_number(*d)));
      } else if (c.custom == CustomControl::kLanguage) {
        const PreferencesHost& h = preferences_host();
        const int32_t key = int32_t(read_number(*d));
        // Without the host's lookup, only key 0 maps to the first entry; any other key gives -1.
        v.number = h.language_index_of_key ? h.language_index_of_key(key) : (key == 0 ? 0 : -1);
      }
      break;
    default:
      break;
  }
  return v;
}

void store_control(const PageControl& c, const ControlValue& v) {
  const SettingDesc* d = bound_setting(c);
  if (!d) return;
  switch (c.kind) {
    case ControlKind::kCheck:
      write_number(*d, v.number != 0);
      break;
    case ControlKind::kText:
      *static_cast<std::u16string*>(d->location) = v.text;
      break;
    case ControlKind::kInt: {
      int32_t n = 0;
      // Text that does not parse leaves the setting untouched, except for blank_when_zero boxes,
      // which store 0.
      if (parse_int32(v.text, &n))
        write_number(*d, int64_t(n) * scale_of(c));
      else if (c.blank_when_zero)
        write_number(*d, 0);
      break;
    }
    case ControlKind::kList:
      write_number(*d, list_value_of(c, v.number));
      break;
    case ControlKind::kCustom:
      // Only the hot key is stored here. The language choice is handled by chosen_language in
      // commit_form.
      if (c.custom == CustomControl::kHotKey) write_number(*d, v.number);
      break;
    default:
      break;
  }
}

// An empty string counts as blank too.
bool is_blank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch == u' '; });
}

// Returns a UI message number, or 0 when the value is accepted. Only integer boxes are checked,
// and port boxes must hold 1..65535, so 0 and 70000 both give kUiBadPort.
int check_control(const PageControl& c, const ControlValue& v) {
  if (c.kind != ControlKind::kInt) return 0;
  if (c.blank_when_zero && is_blank(v.text)) return 0;
  int32_t n = 0;
  if (!parse_int32(v.text, &n)) return kUiBadInteger;
  if (c.check == ValueCheck::kPort && (n < 1 || n > 65535)) return kUiBadPort;
  return 0;
}

PreferencesHost g_host;

}  // namespace

// Gives the last item whose value is at most `value`, and 0 when none is. For example, values {0,
// 60, 120} with 90 give 1.
int value_list_item(ValueList list, int64_t value) {
  int item = 0;
  for (int i = 0; i < list.count; ++i)
    if (list.values[i] <= value) item = i;
  return item;
}

// An out-of-range item is clamped to the first or last entry.
int32_t value_list_value(ValueList list, int item) {
  return list.values[std::clamp(item, 0, list.count - 1)];
}

// An out-of-range page number gives the first or last page rather than failing.
const PageDesc& preferences_page(int page) {
  return kPages[std::clamp(page, 0, kPreferencesPageCount - 1)];
}

// Returns the control's index within its page's table, or -1 when no control there is bound to
// `setting`.
int find_control(int page, std::string_view setting) {
  const PageDesc& p = preferences_page(page);
  for (int i = 0; i < p.count; ++i)
    if (p.controls[i].setting && setting == p.controls[i].setting) return i;
  return -1;
}

PageValues load_page(int page) {
  const PageDesc& p = preferences_page(page);
  PageValues values(size_t(p.count));
  for (int i = 0; i < p.count; ++i) values[size_t(i)] = load_control(p.controls[i]);
  return values;
}

// An unchecked box with governs n disables the next n controls, cut off at the page end. Ranges
// only ever disable, never re-enable. Controls past the end of `values` are not looked at.
std::vector<bool> page_enabled(int page, const PageValues& values) {
  const PageDesc& p = preferences_page(page);
  std::vector<bool> enabled(size_t(p.count), true);
  for (int i = 0; i < p.count && size_t(i) < values.size(); ++i) {
    const PageControl& c = p.controls[i];
    if (c.kind != ControlKind::kCheck || c.governs == 0 || values[size_t(i)].number != 0) continue;
    for (int j = i + 1; j <= i + c.governs && j < p.count; ++j) enabled[size_t(j)] = false;
  }
  return enabled;
}

// The first failing control in table order is reported along with its page and index.
ControlError validate_page(int page, const PageValues& values) {
  const PageDesc& p = preferences_page(page);
  for (int i = 0; i < p.count && size_t(i) < values.size(); ++i) {
    const int message = check_control(p.controls[i], values[size_t(i)]);
    if (message) return {page, i, message};
  }
  return {};
}

void store_page(int page, const PageValues& values) {
  const PageDesc& p = preferences_page(page);
  for (int i = 0; i < p.count && size_t(i) < values.size(); ++i)
    store_control(p.controls[i], values[size_t(i)]);
}

// Only spaces are trimmed, and one sign is allowed before the digits. The value builds in 64 bits
// and stops once it passes 2^31. As a result, "-2147483648" is accepted, "2147483648" is rejected
// after the sign is applied, and "", "-" and "1 2" all fail. On failure *out is left unchanged.
bool parse_int32(std::u16string_view text, int32_t* out) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  size_t end = text.size();
  while (end > i && text[end - 1] == u' ') --end;
  bool negative = false;
  if (i < end && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == end) return false;
  int64_t value = 0;
  for (; i < end; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + (text[i] - u'0');
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return false;
  *out = int32_t(value);
  return true;
}

// The 32-bit product, taken modulo 55000 and offset by 10000, always lands in 10000..64999.
uint16_t random_port(uint64_t tick_ms) {
  const uint32_t mixed = uint32_t(tick_ms) * 0xDEADBEEFu;
  return uint16_t(mixed % 55000 + 10000);
}

// A key with none of the three modifier bits set gets the kHotKeyAlt bit added. A value with no
// key, or one with a modifier already, is returned as it is.
int32_t hot_key_normalized(int32_t value) {
  if ((value & 0xFF) != 0 && ((value >> 8) & 7) == 0) value |= kHotKeyAlt << 8;
  return value;
}

void set_preferences_host(const PreferencesHost& host) {
  g_host = host;
}

PreferencesHost& preferences_host() {
  return g_host;
}

// Without a host list, only English is offered.
std::vector<std::u16string> preferences_languages() {
  if (g_host.language_list) return g_host.language_list();
  return {u"English"};
}

// Pages are not loaded here; open_page loads each one the first time it is shown.
PreferencesForm open_form() {
  PreferencesForm form;
  std::copy(std::begin(g_settings.sched_table), std::end(g_settings.sched_table),
            form.sched_table.begin());
  return form;
}

// Opening a page again keeps the edits already in the form. Out-of-range pages are ignored.
void open_page(PreferencesForm& form, int page) {
  if (page < 0 || page >= kPreferencesPageCount || form.opened[size_t(page)]) return;
  form.pages[size_t(page)] = load_page(page);
  form.opened[size_t(page)] = true;
}

namespace {

// The language list's choice, as a `language` key: -1 when the page was never opened or
// nothing valid is selected.
int32_t chosen_language(const PreferencesForm& form) {
  // A never-opened appearance page gives -1, so commit_form leaves the language setting alone.
  if (!form.opened[kPageAppearance]) return -1;
  const PageDesc& p = preferences_page(kPageAppearance);
  for (int i = 0; i < p.count; ++i) {
    if (p.controls[i].custom != CustomControl::kLanguage) continue;
    const int index = form.pages[kPageAppearance][size_t(i)].number;
    if (g_host.language_key_of_index) return g_host.language_key_of_index(index);
    return index == 0 ? 0 : -1;
  }
  return -1;
}

}  // namespace

// Checking and storing are separate passes, so one bad value on any opened page stores nothing.
// Pages never opened keep their settings untouched.
CommitResult commit_form(const PreferencesForm& form) {
  CommitResult result;
  for (int page = 0; page < kPreferencesPageCount; ++page) {
    if (!form.opened[size_t(page)]) continue;
    result.error = validate_page(page, form.pages[size_t(page)]);
    if (!result.error.ok()) return result;
  }
  for (int page = 0; page < kPreferencesPageCount; ++page) {
    if (form.opened[size_t(page)]) store_page(page, form.pages[size_t(page)]);
  }
  const int32_t language = chosen_language(form);
  // restart_notice is set only when the language key actually changes.
  if (language != -1 && language != g_settings.language) {
    g_settings.language = language;
    result.restart_notice = true;
  }
  // The schedule table is always written back; if the scheduler page was never edited, this writes
  // back the copy open_form took.
  std::copy(form.sched_table.begin(), form.sched_table.end(), std::begin(g_settings.sched_table));
  // This runs after storing, so the autostart box's new value is used. Its result is ignored.
  if (g_host.update_autostart) (void)g_host.update_autostart(g_settings.autostart != 0);
  if (g_host.apply)
    g_host.apply();
  else
    engine_apply_settings();
  if (g_host.after_apply) g_host.after_apply();
  // Saving comes after apply and after_apply, and its result is ignored.
  if (g_host.save)
    (void)g_host.save();
  else
    (void)settings_save();
  return result;
}

}  // namespace ke
