// The descriptor tables of the settings store: every key with its variable, type, flags
// and default, in the order the Advanced list shows them.
#include <iterator>

#include "session/settings.h"

namespace ke {

// Zero-initialised global store that every descriptor row points into; because it has static
// storage, the addresses of its members are constant expressions, which lets the tables below be
// constexpr.
Settings g_settings{};

namespace {

// Short aliases that keep each row on one line; settings_list_advanced uses kA and kAH as its
// filter mask.
constexpr uint8_t kA = kSettingAdvanced;
constexpr uint8_t kAH = kSettingAdvancedHidden;
constexpr uint8_t kNZ = kSettingNonZero;

// One "name|URL prefix" per line; the search text is appended URL-encoded.
constexpr char kDefaultSearchList[] =
    "Internet Archive|https://archive.org/search?query=\r\n"
    "Academic Torrents|https://academictorrents.com/browse.php?search=";

// Table 0. A row's position here is the low 8 bits of its SettingId, so inserting or moving a row
// renumbers every later row's id in this table. The fifth column is nonzero only for the two blob
// rows, mainwnd with 10 and sched_table with 168. Keys must stay unique across all three tables:
// settings_find returns the first match, so a later row with a repeated key could never be found
// by name.
constexpr SettingDesc kGeneral[] = {
    {"torrents_start_stopped", &g_settings.torrents_start_stopped, kSettingByte, 0, 0, 0, nullptr},
    {"confirm_when_deleting", &g_settings.confirm_when_deleting, kSettingByte, 0, 0, 1, nullptr},
    {"confirm_exit", &g_settings.confirm_exit, kSettingByte, 0, 0, 1, nullptr},
    {"close_to_tray", &g_settings.close_to_tray, kSettingByte, 0, 0, 0, nullptr},
    {"minimize_to_tray", &g_settings.minimize_to_tray, kSettingByte, 0, 0, 1, nullptr},
    {"tray_activate", &g_settings.tray_activate, kSettingByte, 0, 0, 1, nullptr},
    {"tray.show", &g_settings.tray_show, kSettingBool, 0, 0, 1, nullptr},
    {"tray.single_click", &g_settings.tray_single_click, kSettingBool, 0, 0, 0, nullptr},
    {"activate_on_file", &g_settings.activate_on_file, kSettingByte, 0, 0, 1, nullptr},
    {"update_gui_every", &g_settings.update_gui_every, kSettingByte, 0, 0, 1, nullptr},
    {"check_assoc_on_start", &g_settings.check_assoc_on_start, kSettingByte, 0, 0, 1, nullptr},
    {"reload_freq", &g_settings.reload_freq, kSettingByte, 0, 0, 0, nullptr},
    {"bind_port", &g_settings.bind_port, kSettingInt, 0, 0, 32459, nullptr},
    {"tracker_ip", &g_settings.tracker_ip, kSettingText, 0, 0, 0, nullptr},
    {"dir_active_download_flag", &g_settings.dir_active_download_flag, kSettingByte, 0, 0, 0,
     nullptr},
    {"dir_torrent_files_flag", &g_settings.dir_torrent_files_flag, kSettingByte, 0, 0, 0, nullptr},
    {"dir_completed_download_flag", &g_settings.dir_completed_download_flag, kSettingByte, 0, 0, 0,
     nullptr},
    {"dir_completed_torrents_flag", &g_settings.dir_completed_torrents_flag, kSettingByte, 0, 0, 0,
     nullptr},
    {"dir_active_download", &g_settings.dir_active_download, kSettingText, 0, 0, 0, nullptr},
    {"dir_torrent_files", &g_settings.dir_torrent_files, kSettingText, 0, 0, 0, nullptr},
    {"dir_completed_download", &g_settings.dir_completed_download, kSettingText, 0, 0, 0, nullptr},
    {"dir_completed_torrents", &g_settings.dir_completed_torrents, kSettingText, 0, 0, 0, nullptr},
    {"dir_add_label", &g_settings.dir_add_label, kSettingByte, 0, 0, 0, nullptr},
    {"dir_last", &g_settings.dir_last, kSettingText, 0, 0, 0, nullptr},
    {"tracker_last", &g_settings.tracker_last, kSettingText, 0, 0, 0, nullptr},
    {"max_dl_rate", &g_settings.max_dl_rate, kSettingInt, 0, 0, 0, nullptr},
    {"max_ul_rate", &g_settings.max_ul_rate, kSettingInt, 0, 0, 0, nullptr},
    {"max_ul_rate_seed", &g_settings.max_ul_rate_seed, kSettingInt, 0, 0, 0, nullptr},
    {"max_ul_rate_seed_flag", &g_settings.max_ul_rate_seed_flag, kSettingBool, 0, 0, 0, nullptr},
    {"ul_rate_download_thres", &g_settings.ul_rate_download_thres, kSettingInt, kAH, 0, 0, nullptr},
    {"gui.ulrate_menu", &g_settings.gui_ulrate_menu, kSettingText, kA, 0, 0,
     "0,5,10,15,20,30,40,50,100,150,200,300,400,500"},
    {"gui.dlrate_menu", &g_settings.gui_dlrate_menu, kSettingText, kA, 0, 0,
     "0,5,10,15,20,30,40,50,100,150,200,300,400,500"},
    {"gui.persistent_labels", &g_settings.gui_persistent_labels, kSettingText, kA, 0, 0, nullptr},
    {"gui.compat_diropen", &g_settings.gui_compat_diropen, kSettingBool, kA, 0, 0, nullptr},
    {"gui.alternate_color", &g_settings.gui_alternate_color, kSettingBool, 0, 0, 0, nullptr},
    {"sys.prevent_standby", &g_settings.sys_prevent_standby, kSettingBool, 0, 0, 1, nullptr},
    {"ul_slots_per_torrent", &g_settings.ul_slots_per_torrent, kSettingInt, 0, 0, 4, nullptr},
    {"conns_per_torrent", &g_settings.conns_per_torrent, kSettingInt, kNZ, 0, 50, nullptr},
    {"conns_globally", &g_settings.conns_globally, kSettingInt, kNZ, 0, 200, nullptr},
    {"max_active_torrent", &g_settings.max_active_torrent, kSettingInt, kNZ, 0, 8, nullptr},
    {"max_active_downloads", &g_settings.max_active_downloads, kSettingInt, kNZ, 0, 5, nullptr},
    {"seed_prio_limitul", &g_settings.seed_prio_limitul, kSettingInt, 0, 0, 4, nullptr},
    {"seed_prio_limitul_flag", &g_settings.seed_prio_limitul_flag, kSettingByte, 0, 0, 0, nullptr},
    {"seeds_prioritized", &g_settings.seeds_prioritized, kSettingByte, 0, 0, 0, nullptr},
    {"seed_ratio", &g_settings.seed_ratio, kSettingInt, 0, 0, 1500, nullptr},
    {"seed_time", &g_settings.seed_time, kSettingInt, 0, 0, 0, nullptr},
    {"tipofday_mode", &g_settings.tipofday_mode, kSettingByte, 0, 0, 0, nullptr},
    {"cur_tip", &g_settings.cur_tip, kSettingInt, 0, 0, 0, nullptr},
    {"move_if_defdir", &g_settings.move_if_defdir, kSettingByte, 0, 0, 1, nullptr},
    {"mainwnd", &g_settings.mainwnd, kSettingBlob, 0, 10, 0, nullptr},
    {"mainwnd_split", &g_settings.mainwnd_split, kSettingInt, 0, 0, 100, nullptr},
    {"resolve_peerips", &g_settings.resolve_peerips, kSettingByte, 0, 0, 1, nullptr},
    {"check_update", &g_settings.check_update, kSettingByte, 0, 0, 1, nullptr},
    {"upnp", &g_settings.upnp, kSettingByte, 0, 0, 1, nullptr},
    {"lv_overview", &g_settings.lv_overview, kSettingBytes, 0, 0, 0, nullptr},
    {"lv_tracker", &g_settings.lv_tracker, kSettingBytes, 0, 0, 0, nullptr},
    {"lv_piece", &g_settings.lv_piece, kSettingBytes, 0, 0, 0, nullptr},
    {"lv_peers", &g_settings.lv_peers, kSettingBytes, 0, 0, 0, nullptr},
    {"lv_files", &g_settings.lv_files, kSettingBytes, 0, 0, 0, nullptr},
    {"lv_rssrel", &g_settings.lv_rssrel, kSettingBytes, 0, 0, 0, nullptr},
    {"dw", &g_settings.dw, kSettingInt, 0, 0, 0, nullptr},
    {"tu", &g_settings.tu, kSettingInt64, 0, 0, 0, nullptr},
    {"td", &g_settings.td, kSettingInt64, 0, 0, 0, nullptr},
    {"fd", &g_settings.fd, kSettingInt, 0, 0, 0, nullptr},
    {"rt", &g_settings.rt, kSettingInt64, 0, 0, 0, nullptr},
    {"st", &g_settings.st, kSettingInt, 0, 0, 0, nullptr},
    {"k", &g_settings.k, kSettingAscii, 0, 0, 0, nullptr},
    {"sched_enable", &g_settings.sched_enable, kSettingByte, 0, 0, 0, nullptr},
    {"sched_ul_rate", &g_settings.sched_ul_rate, kSettingInt, 0, 0, 0, nullptr},
    {"sched_dl_rate", &g_settings.sched_dl_rate, kSettingInt, 0, 0, 0, nullptr},
    {"sched_table", &g_settings.sched_table, kSettingBlob, 0, 168, 0, nullptr},
    {"enable_scrape", &g_settings.enable_scrape, kSettingByte, 0, 0, 1, nullptr},
    {"show_toolbar", &g_settings.show_toolbar, kSettingByte, 0, 0, 1, nullptr},
    {"show_details", &g_settings.show_details, kSettingByte, 0, 0, 1, nullptr},
    {"show_status", &g_settings.show_status, kSettingByte, 0, 0, 1, nullptr},
    {"rand_port_on_start", &g_settings.rand_port_on_start, kSettingByte, 0, 0, 0, nullptr},
    {"prealloc_space", &g_settings.prealloc_space, kSettingByte, 0, 0, 0, nullptr},
    {"language", &g_settings.language, kSettingInt, 0, 0, -1, nullptr},
    {"autostart", &g_settings.autostart, kSettingByte, 0, 0, 0, nullptr},
    {"dht", &g_settings.dht, kSettingByte, 0, 0, 1, nullptr},
    {"dht_per_torrent", &g_settings.dht_per_torrent, kSettingByte, 0, 0, 1, nullptr},
    {"net.bind_ip", &g_settings.net_bind_ip, kSettingText, kA, 0, 0, nullptr},
    {"net.low_cpu", &g_settings.net_low_cpu, kSettingBool, kA, 0, 1, nullptr},
    {"net.max_halfopen", &g_settings.net_max_halfopen, kSettingInt, kA, 0, 8, nullptr},
    {"dir_autoload_flag", &g_settings.dir_autoload_flag, kSettingByte, 0, 0, 0, nullptr},
    {"dir_autoload_delete", &g_settings.dir_autoload_delete, kSettingByte, 0, 0, 0, nullptr},
    {"dir_autoload", &g_settings.dir_autoload, kSettingText, 0, 0, 0, nullptr},
    {"notify_complete", &g_settings.notify_complete, kSettingBool, 0, 0, 1, nullptr},
    {"extra_ulslots", &g_settings.extra_ulslots, kSettingBool, 0, 0, 1, nullptr},
    {"proxy_type", &g_settings.proxy_type, kSettingByte, 0, 0, 0, nullptr},
    {"proxy", &g_settings.proxy, kSettingText, 0, 0, 0, nullptr},
    {"ipfilter.enable", &g_settings.ipfilter_enable, kSettingBool, kA, 0, 1, nullptr},
    {"search_list", &g_settings.search_list, kSettingText, 0, 0, 0, kDefaultSearchList},
    {"search_list_sel", &g_settings.search_list_sel, kSettingInt, 0, 0, 0, nullptr},
    {"dht.rate", &g_settings.dht_rate, kSettingInt, kAH, 0, 4096, nullptr},
    {"extras", &g_settings.extras, kSettingInt, 0, 0, 0, nullptr},
    {"append_incomplete", &g_settings.append_incomplete, kSettingByte, 0, 0, 0, nullptr},
    {"show_add_dialog", &g_settings.show_add_dialog, kSettingByte, 0, 0, 1, nullptr},
    {"add_dialog_hist", &g_settings.add_dialog_hist, kSettingList, 0, 0, 0, nullptr},
    {"boss_key", &g_settings.boss_key, kSettingInt, 0, 0, 0, nullptr},
};

// Table 1, so its ids are (1 << 8) | row; for example, queue.switchtime at row 3 is 0x103, or 259.
// Most rows here carry kA or kAH, so they show up in the Advanced list.
constexpr SettingDesc kTuning[] = {
    {"queue.dont_count_slow_dl", &g_settings.queue_dont_count_slow_dl, kSettingBool, kA, 0, 1,
     nullptr},
    {"queue.dont_count_slow_ul", &g_settings.queue_dont_count_slow_ul, kSettingBool, kA, 0, 1,
     nullptr},
    {"queue.prio_no_seeds", &g_settings.queue_prio_no_seeds, kSettingBool, kA, 0, 1, nullptr},
    {"queue.switchtime", &g_settings.queue_switchtime, kSettingInt, kAH, 0, 60, nullptr},
    {"queue.switchtime_prio", &g_settings.queue_switchtime_prio, kSettingInt, kAH, 0, 300, nullptr},
    {"queue.started_bonus", &g_settings.queue_started_bonus, kSettingInt, kAH, 0, 0, nullptr},
    {"bt.extra_ul_rand", &g_settings.bt_extra_ul_rand, kSettingByte, kAH, 0, 128, nullptr},
    {"bt.extra_ul_max", &g_settings.bt_extra_ul_max, kSettingByte, kAH, 0, 7, nullptr},
    {"bt.few_pieces_thres", &g_settings.bt_few_pieces_thres, kSettingByte, kAH, 0, 4, nullptr},
    {"bt.dl_queue_factor", &g_settings.bt_dl_queue_factor, kSettingByte, kAH, 0, 6, nullptr},
    {"bt.ul_queue_factor", &g_settings.bt_ul_queue_factor, kSettingByte, kAH, 0, 2, nullptr},
    {"bt.scrape_stopped", &g_settings.bt_scrape_stopped, kSettingBool, kA, 0, 0, nullptr},
    {"bt.compact_allocation", &g_settings.bt_compact_allocation, kSettingBool, kA, 0, 0, nullptr},
    {"bt.enable_tracker", &g_settings.bt_enable_tracker, kSettingBool, kA, 0, 0, nullptr},
    {"bt.connect_speed", &g_settings.bt_connect_speed, kSettingInt, kA, 0, 30, nullptr},
    {"bt.multiscrape", &g_settings.bt_multiscrape, kSettingBool, kA, 0, 1, nullptr},
    {"peer.lazy_bitfield", &g_settings.peer_lazy_bitfield, kSettingBool, kA, 0, 0, nullptr},
    {"peer.lazy_bitfield_mode", &g_settings.peer_lazy_bitfield_mode, kSettingByte, kAH, 0, 1,
     nullptr},
    {"peer.lazy_bitfield_factor", &g_settings.peer_lazy_bitfield_factor, kSettingByte, kAH, 0, 16,
     nullptr},
    {"peer.lazy_bitfield_nohave", &g_settings.peer_lazy_bitfield_nohave, kSettingByte, kAH, 0, 0,
     nullptr},
    {"peer.resolve_country", &g_settings.peer_resolve_country, kSettingBool, kA, 0, 0, nullptr},
    {"peer.disconnect_inactive", &g_settings.peer_disconnect_inactive, kSettingBool, kA, 0, 1,
     nullptr},
    {"peer.disconnect_inactive_interval", &g_settings.peer_disconnect_inactive_interval,
     kSettingInt, kA, 0, 300, nullptr},
    {"choker.interval", &g_settings.choker_interval, kSettingByte, kAH, 0, 10, nullptr},
    {"choker.interval_optim", &g_settings.choker_interval_optim, kSettingByte, kAH, 0, 30, nullptr},
    {"diskio.flush_files", &g_settings.diskio_flush_files, kSettingBool, kA, 0, 1, nullptr},
};

// Table 2, so its ids start at 0x200. For example, diskio.write_queue_size at row 2 is 0x202, or
// 514, and has -1 as its integer default.
constexpr SettingDesc kDisk[] = {
    {"diskio.sparse_files", &g_settings.diskio_sparse_files, kSettingBool, kA, 0, 0, nullptr},
    {"diskio.sleep", &g_settings.diskio_sleep, kSettingInt, kAH, 0, 500, nullptr},
    {"diskio.write_queue_size", &g_settings.diskio_write_queue_size, kSettingInt, kA, 0, -1,
     nullptr},
    {"diskio.use_partfile", &g_settings.diskio_use_partfile, kSettingBool, kA, 0, 1, nullptr},
    {"diskio.coalesce_writes", &g_settings.diskio_coalesce_writes, kSettingBool, kA, 0, 0, nullptr},
};

// A table's place in this array is its table number, the high part of every id. The counts are
// taken with std::size, so adding a row never needs a count edited by hand.
constexpr SettingTable kTables[kSettingTableCount] = {
    {kGeneral, int(std::size(kGeneral))},
    {kTuning, int(std::size(kTuning))},
    {kDisk, int(std::size(kDisk))},
};

// Identifiers keep the row in 8 bits.
static_assert(std::size(kGeneral) < 256 && std::size(kTuning) < 256 && std::size(kDisk) < 256);

}  // namespace

// Maps a table number to its rows and count. Each caller goes through this function or through
// kTables directly, so the bounds rule stays in one place.
SettingTable setting_table(int table) {
  // A number outside 0 .. kSettingTableCount - 1 yields {nullptr, 0}. The zero count makes the row
  // check in setting_desc fail for any row that is not negative, so rows is never read.
  return table >= 0 && table < kSettingTableCount ? kTables[table] : SettingTable{nullptr, 0};
}

// Turns an id back into its descriptor. settings_find and settings_list_advanced build ids as
// (table << 8) | row.
const SettingDesc* setting_desc(SettingId id) {
  // Rejects negative ids, including the -1 that settings_find returns on a miss, before any bits
  // are decoded.
  if (id < 0) return nullptr;
  SettingTable t = setting_table(setting_table_of(id));
  int row = setting_row_of(id);
  // Bounds-checks the row against the decoded table's count, so an id whose row lies past the end
  // of its table gives nullptr rather than reading beyond the array.
  return row < t.count ? &t.rows[row] : nullptr;
}

// Linear search through every table in order, comparing the whole key; cost grows with the total
// row count. No key in the tables is empty, so an empty key always misses.
SettingId settings_find(std::string_view key) {
  for (int t = 0; t < kSettingTableCount; ++t) {
    for (int r = 0; r < kTables[t].count; ++r) {
      // Each key in the tables is a string literal, so converting it to string_view for the
      // comparison never meets a null pointer. For example, "diskio.sleep" stops the search at
      // table 2, row 1 and returns 0x201, or 513. The static_assert guarantees that r fits in the
      // 8 bits below the table number.
      if (key == kTables[t].rows[r].key) return (t << 8) | r;
    }
  }
  // The miss value that setting_desc rejects through its id < 0 test.
  return -1;
}

// Lists ids for the Advanced list in table order and then row order, the same order the rows are
// written in.
std::vector<SettingId> settings_list_advanced(bool with_hidden) {
  // Without hidden rows only kA counts. With them, a row is taken when it has either bit. The
  // result of kA | kAH is converted back to uint8_t to match the flags field.
  uint8_t wanted = with_hidden ? kA | kAH : kA;
  std::vector<SettingId> ids;
  for (int t = 0; t < kSettingTableCount; ++t) {
    for (int r = 0; r < kTables[t].count; ++r) {
      // Tests for any bit of the mask, not all of them. For example, with with_hidden false,
      // queue.prio_no_seeds (kA, table 1, row 2) is listed as 0x102, while queue.switchtime (kAH)
      // is left out. Rows that carry neither bit, such as most of kGeneral, never appear in either
      // case.
      if (kTables[t].rows[r].flags & wanted) ids.push_back((t << 8) | r);
    }
  }
  // May be empty only if no row has a wanted bit. The ids are built the same way as in
  // settings_find, so each one passed to setting_desc returns its row.
  return ids;
}

}  // namespace ke
