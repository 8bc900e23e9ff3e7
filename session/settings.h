// The settings store: every preference, tuning knob, window layout and lifetime counter is
// a plain variable of `Settings`, described by one declarative table (settings_table.cpp)
// that gives its key, type, default and flags. settings.dat is a bencoded dictionary of
// those keys, loaded at start-up and written back atomically.
//
// Threads: the user-interface thread writes the variables (the preferences dialog applies
// them to the engine under the engine lock); the network thread reads them. Single-byte
// and 32-bit variables are read without locking. Loading and saving run on the
// user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

struct BencValue;

// The variables, named after their keys ('.' becomes '_'). Text is wide; `bool` variables
// hold 0 or 1; blobs have a fixed size; `bytes` and `ascii` hold raw bytes.
struct Settings {
  // General
  uint8_t torrents_start_stopped, confirm_when_deleting, confirm_exit, close_to_tray;
  uint8_t minimize_to_tray, tray_activate, tray_show, tray_single_click, activate_on_file;
  uint8_t update_gui_every, check_assoc_on_start, reload_freq;
  int32_t bind_port;
  std::u16string tracker_ip;
  uint8_t dir_active_download_flag, dir_torrent_files_flag, dir_completed_download_flag;
  uint8_t dir_completed_torrents_flag;
  std::u16string dir_active_download, dir_torrent_files, dir_completed_download;
  std::u16string dir_completed_torrents;
  uint8_t dir_add_label;
  std::u16string dir_last, tracker_last;
  int32_t max_dl_rate, max_ul_rate, max_ul_rate_seed;
  uint8_t max_ul_rate_seed_flag;
  int32_t ul_rate_download_thres;
  std::u16string gui_ulrate_menu, gui_dlrate_menu, gui_persistent_labels;
  uint8_t gui_compat_diropen, gui_alternate_color, sys_prevent_standby;
  int32_t ul_slots_per_torrent, conns_per_torrent, conns_globally, max_active_torrent;
  int32_t max_active_downloads, seed_prio_limitul;
  uint8_t seed_prio_limitul_flag, seeds_prioritized;
  int32_t seed_ratio, seed_time;
  uint8_t tipofday_mode;
  int32_t cur_tip;
  uint8_t move_if_defdir;
  uint8_t mainwnd[10];
  int32_t mainwnd_split;
  uint8_t resolve_peerips, check_update, upnp;
  std::string lv_overview, lv_tracker, lv_piece, lv_peers, lv_files, lv_rssrel;
  int32_t dw;
  int64_t tu, td;
  int32_t fd;
  int64_t rt;
  int32_t st;
  std::string k;
  uint8_t sched_enable;
  int32_t sched_ul_rate, sched_dl_rate;
  uint8_t sched_table[168];
  uint8_t enable_scrape, show_toolbar, show_details, show_status, rand_port_on_start;
  uint8_t prealloc_space;
  int32_t language;
  uint8_t autostart, dht, dht_per_torrent;
  std::u16string net_bind_ip;
  uint8_t net_low_cpu;
  int32_t net_max_halfopen;
  uint8_t dir_autoload_flag, dir_autoload_delete;
  std::u16string dir_autoload;
  uint8_t notify_complete, extra_ulslots, proxy_type;
  std::u16string proxy;
  uint8_t ipfilter_enable;
  std::u16string search_list;
  int32_t search_list_sel, dht_rate, extras;
  uint8_t append_incomplete, show_add_dialog;
  std::vector<std::u16string> add_dialog_hist;
  int32_t boss_key;

  // Engine tuning
  uint8_t queue_dont_count_slow_dl, queue_dont_count_slow_ul, queue_prio_no_seeds;
  int32_t queue_switchtime, queue_switchtime_prio, queue_started_bonus;
  uint8_t bt_extra_ul_rand, bt_extra_ul_max, bt_few_pieces_thres, bt_dl_queue_factor;
  uint8_t bt_ul_queue_factor, bt_scrape_stopped, bt_compact_allocation, bt_enable_tracker;
  int32_t bt_connect_speed;
  uint8_t bt_multiscrape, peer_lazy_bitfield, peer_lazy_bitfield_mode;
  uint8_t peer_lazy_bitfield_factor, peer_lazy_bitfield_nohave, peer_resolve_country;
  uint8_t peer_disconnect_inactive;
  int32_t peer_disconnect_inactive_interval;
  uint8_t choker_interval, choker_interval_optim, diskio_flush_files;

  // Disk
  uint8_t diskio_sparse_files;
  int32_t diskio_sleep, diskio_write_queue_size;
  uint8_t diskio_use_partfile, diskio_coalesce_writes;
};

// The variables in force.
extern Settings g_settings;

// ---- The descriptor tables ----

enum SettingType : uint8_t {
  kSettingText,
  kSettingInt,
  kSettingByte,
  kSettingBool,
  kSettingBlob,
  kSettingBytes,
  kSettingInt64,
  kSettingAscii,
  kSettingList,
};

enum SettingFlags : uint8_t {
  kSettingAdvanced = 1,        // listed in the Advanced list
  kSettingAdvancedHidden = 2,  // listed only when the list is opened with Shift held
  kSettingNonZero = 4,         // int: a stored 0 loads as the default
};

struct SettingDesc {
  const char* key;
  void* location;  // the variable in g_settings
  SettingType type;
  uint8_t flags;
  uint16_t blob_size;        // kSettingBlob: the exact length
  int32_t default_value;     // numbers
  const char* default_text;  // text and ascii (ANSI); nullptr for none
};

// Tables in order: general, engine tuning, disk.
inline constexpr int kSettingTableCount = 3;
struct SettingTable {
  const SettingDesc* rows;
  int count;
};
[[nodiscard]] SettingTable setting_table(int table);

// A setting at run time: (table << 8) | row; -1 for none.
using SettingId = int;
[[nodiscard]] inline int setting_table_of(SettingId id) {
  return id >> 8;
}
[[nodiscard]] inline int setting_row_of(SettingId id) {
  return id & 0xFF;
}
// The descriptor of an identifier, or nullptr.
[[nodiscard]] const SettingDesc* setting_desc(SettingId id);

// ---- Operations ----

// Every variable to its initial state: numbers and texts to their defaults, blobs to
// zeros, bytes and lists empty (what a start without settings.dat gives).
void settings_init();
// Reads settings_dir()/settings.dat (or `path`) and sets every variable from it or from
// its default. A missing or damaged file never stops the start.
void settings_load();
void settings_load_from(std::u16string_view path);
// Sets every variable from a parsed dictionary (a value of any other kind counts as an
// absent file). List settings append to what they hold.
void settings_apply(const BencValue* dict);
// Writes every variable to settings_dir()/settings.dat (or `path`) with the crash-safe
// save. Failures are silent: the previous file stays.
bool settings_save();
bool settings_save_to(std::u16string_view path);
// The dictionary settings_save writes.
void settings_build(BencValue* dict);

// Exact, case-sensitive key lookup; -1 when no setting has the key.
[[nodiscard]] SettingId settings_find(std::string_view key);
// The rows flagged advanced (and advanced-hidden when `with_hidden`), in table order.
[[nodiscard]] std::vector<SettingId> settings_list_advanced(bool with_hidden);
// The value as text: text settings as they are; numbers "%d" and booleans "true"/"false",
// with a leading '*' when not `plain` and the value differs from the default. Other types
// give "".
[[nodiscard]] std::u16string settings_value_text(SettingId id, bool plain);
// 0 or 1 for a bool setting, -1 for any other.
[[nodiscard]] int settings_bool_state(SettingId id);
// Text settings take a copy; int, byte, bool and int64 the decimal value of the text
// (leading blanks, optional sign, digits up to the first other character; none gives 0)
// cut to the variable's width. False for the other types (nothing changes).
bool settings_set_text(SettingId id, std::u16string_view text);
// Stores 0 or 1 (bool, byte and int settings).
bool settings_set_bool(SettingId id, int value);
// Stores the default (text: the default converted from the ANSI code page, or empty).
void settings_reset(SettingId id);

// ---- Loading state files (settings.dat, resume.dat, rss.dat) ----

// Answers of the in-use question.
enum StateFileAnswer : int { kAnswerAbort = 3, kAnswerRetry = 4, kAnswerIgnore = 5 };

// What the user interface fills in. Headless: the question answers Ignore, the warning
// goes to stderr, Abort ends the process with exit code 1, waiting sleeps.
struct StateFileHooks {
  int (*ask_in_use)(const char16_t* text) = nullptr;  // Abort/Retry/Ignore, warning icon
  void (*warn)(const char16_t* text) = nullptr;       // warning box
  void (*sleep)(uint32_t ms) = nullptr;
  void (*exit_process)(int code) = nullptr;
};
void set_state_file_hooks(const StateFileHooks& hooks);

// Reads a state file with its fallback copies. While it exists but cannot be read: waits
// 200 ms and tries again; after the fifth failed attempt asks the in-use question (Abort
// ends the process, Ignore goes on without the file, Retry tries again and asks again on
// failure). A fallback copy gives the recovered warning. True with a dictionary in *out;
// false (and *out freed) when there is no usable file or its top value is no dictionary.
[[nodiscard]] bool load_state_file(std::u16string_view path, BencValue* out);

}  // namespace ke
