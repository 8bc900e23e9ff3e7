#include "session/resume_data.h"

#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "net/bandwidth.h"
#include "net/engine.h"
#include "platform/fs.h"
#include "session/metainfo.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/file_storage.h"

namespace ke {

namespace {

// A save or a load passes over every torrent: its temporaries (the bencoded tree and its
// text) lie between the torrents' long-lived records, and the pages they leave free would
// stay resident. They go back to the system once the pass is over.
void return_free_pages() {
  (void)malloc_trim(0);
}

// Accepted "blocksize" values; anything else keeps the torrent's current block size.
constexpr int64_t kMinBlockSize = 1024;
constexpr int64_t kMaxBlockSize = 131072;
// One "filestat" record: size, then modification time, 64-bit little-endian each.
constexpr size_t kStatRecord = 16;
constexpr uint64_t kStatMissing = ~uint64_t(0);

bool (*g_ask_retry)(const char16_t* text) = nullptr;

// Saves are numbered as their picture is taken (under the engine lock); the writer drops a
// picture older than the one already on disk.
uint64_t g_pictures_taken = 0;
std::mutex g_write_lock;
uint64_t g_picture_written = 0;

std::atomic<bool> g_asking{false};
// Size of the last file encoded: the next one reserves about as much at once.
std::atomic<size_t> g_last_file_size{0};
bool g_last_save_failed = false;  // only save_resume_or_ask's loop, one caller at a time

// Blocks restored from resume data name this record as their source. It belongs to no
// peer list and is never freed.
PeerRecord& restored_source() {
  static PeerRecord record;
  return record;
}

// ---- Little-endian fields ----

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint64_t get_le(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | uint8_t(p[i]);
  return v;
}

size_t bitfield_bytes(uint32_t bits) {
  return (size_t(bits) + 7) / 8;
}

// ---- Data files on disk ----

// Size and modification time of every data file (plain name first, then with the
// incomplete suffix) and of the part file, appended to `out`; a missing file gives a size
// of all ones.
void append_data_file_stats(const FileStorage& st, std::string& out) {
  auto add = [&out](const std::u16string& path, bool try_suffix) {
    FsStat s;
    bool found = fs_stat(path, &s) == 0 && !s.is_dir;
    if (!found && try_suffix) found = fs_stat(path + kIncompleteSuffix, &s) == 0 && !s.is_dir;
    put_le(out, found ? s.size : kStatMissing, 8);
    put_le(out, found ? uint64_t(s.mtime) : 0, 8);
  };
  for (const FileEntry& f : st.files) add(join_path(st.base_path, f.path), true);
  add(part_file_path(st), false);
}

size_t data_file_stats_size(const FileStorage& st) {
  return (st.files.size() + 1) * kStatRecord;
}

// ---- Writing an entry ----
// Entries are written straight into the file's bytes, keys in the ascending byte order a
// bencoded dictionary requires: a save makes no tree and no copy of any torrent's fields.

void put_decimal(std::string& out, int64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void put_length(std::string& out, size_t n) {
  put_decimal(out, int64_t(n));
  out.push_back(':');
}

void put_string(std::string& out, std::string_view bytes) {
  put_length(out, bytes.size());
  out.append(bytes);
}

void put_key(std::string& out, std::string_view key) {
  put_string(out, key);
}

void put_int(std::string& out, std::string_view key, int64_t v) {
  put_key(out, key);
  out.push_back('i');
  put_decimal(out, v);
  out.push_back('e');
}

// Wide text as UTF-8.
void put_text(std::string& out, std::u16string_view text) {
  const size_t start = out.size();
  append_utf8(text, out);
  char prefix[24];
  char* end = std::to_chars(prefix, prefix + sizeof prefix - 1, out.size() - start).ptr;
  *end++ = ':';
  out.insert(start, prefix, size_t(end - prefix));
}

// Written bits of one partial piece: the index (4 bytes LE), then a bit per block. Nothing
// when no block is written.
void put_partial_blocks(std::string& out, const PartialPiece& pp) {
  bool any = false;
  for (uint32_t j = 0; j < pp.num_blocks && !any; ++j) any = pp.block_state[j] & kBlockWritten;
  if (!any) return;
  put_length(out, 4 + bitfield_bytes(pp.num_blocks));
  put_le(out, pp.piece, 4);
  const size_t bits = out.size();
  out.resize(bits + bitfield_bytes(pp.num_blocks), '\0');
  for (uint32_t j = 0; j < pp.num_blocks; ++j)
    if (pp.block_state[j] & kBlockWritten)
      out[bits + j / 8] = char(uint8_t(out[bits + j / 8]) | (1u << (j % 8)));
}

void put_trackers(std::string& out, const Torrent& t) {
  out.push_back('l');
  for (const TrackerTier* tier : t.trackers) {
    if (tier->urls.empty()) continue;
    if (tier->urls.size() == 1) {
      put_text(out, tier->urls[0].c_str());
      continue;
    }
    out.push_back('l');
    for (const std::u16string& url : tier->urls) put_text(out, url.c_str());
    out.push_back('e');
  }
  out.push_back('e');
}

// Known peers with an address and a port that were seen lately or are connected.
bool peer_saved(const PeerRecord& p) {
  if (p.ip == 0 || p.port == 0 || p.port == kPortUnknown) return false;
  return p.conn || p.last_seen >= now - kResumePeerRecent;
}

void put_peers(std::string& out, const Torrent& t) {
  const auto count = size_t(std::count_if(t.peers.begin(), t.peers.end(),
                                          [](const PeerRecord* p) { return peer_saved(*p); }));
  put_length(out, count * 6);
  for (const PeerRecord* p : t.peers) {
    if (!peer_saved(*p)) continue;
    put_le(out, p->ip, 4);
    put_le(out, p->port, 2);
  }
}

int started_value(const Torrent& t) {
  if (t.state & kStateQueued) return kResumeQueued;
  // A forced start still waiting for its check ends up running: it counts as running.
  if (t.state & (kStateRunning | kStateStartAfterCheck)) return kResumeForced;
  return kResumeStopped;
}

// ---- Applying an entry ----

void apply_flag(Torrent& t, const BencValue& e, std::string_view key, uint8_t bit) {
  if (dict_get_int64(&e, key, 0) != 0)
    t.flags |= bit;
  else
    t.flags &= uint8_t(~bit);
}

uint32_t limit_of(const BencValue& e, std::string_view key) {
  return uint32_t(std::clamp<int64_t>(dict_get_int64(&e, key, 0), 0, UINT32_MAX));
}

void apply_counters(Torrent& t, const BencValue& e) {
  t.uploaded = uint64_t(dict_get_int64(&e, "uploaded", 0));
  t.downloaded = uint64_t(dict_get_int64(&e, "downloaded", 0));
  t.tracker_mode = uint8_t(dict_get_int(&e, "trackermode", 0));
  apply_flag(t, e, "moved", kFlagCompletionHandled);
  t.priority = uint8_t(std::clamp(dict_get_int(&e, "prio2", 1), 0, 2));
  const uint32_t up = limit_of(e, "upspeed"), down = limit_of(e, "downspeed");
  if (up || down) {
    if (!t.bw_group) t.bw_group = bw_group_create();
    t.bw_group->up_limit = up;
    t.bw_group->down_limit = down;
  } else if (t.bw_group) {
    t.bw_group->up_limit = t.bw_group->down_limit = 0;
  }
  t.runtime = uint32_t(dict_get_int(&e, "runtime", 0));
  t.ulslots = uint32_t(dict_get_int(&e, "ulslots", 0));
  t.options = uint8_t(dict_get_int(&e, "dht", kOptionDht) | (t.options & kOptionPrivate));
  t.seedtime = uint32_t(dict_get_int(&e, "seedtime", 0));
  apply_flag(t, e, "superseed", kFlagSuperSeeding);
  t.queue_order = dict_get_int(&e, "order", -1);
  t.wanted_seedtime = uint32_t(dict_get_int(&e, "wanted_seedtime", int32_t(t.wanted_seedtime)));
  t.wanted_ratio = uint32_t(dict_get_int(&e, "wanted_ratio", int32_t(t.wanted_ratio)));
  apply_flag(t, e, "override_seedsettings", kFlagOwnGoals);
  const int64_t added_on = dict_get_int64(&e, "added_on", 0);
  if (added_on != 0) t.added_on = uint32_t(added_on);
  if (const char16_t* label = dict_get_wstring(&e, "label")) t.label = label;
}

void apply_file_priorities(Torrent& t, const BencValue& e) {
  std::vector<FileEntry>& files = t.storage->files;
  size_t n = 0;
  const char* prio = dict_get_string(&e, "prio", &n);
  if (!prio || n != files.size()) return;
  for (size_t i = 0; i < n; ++i) {
    files[i].priority = uint8_t(prio[i]) & 0x0F;
    files[i].in_part_file = (uint8_t(prio[i]) >> 7) != 0;
  }
}

void apply_peers(Torrent& t, const BencValue& e) {
  size_t n = 0;
  const char* peers = dict_get_string(&e, "peers", &n);
  if (!peers || n % 6 != 0) return;
  for (size_t i = 0; i < n; i += 6) {
    const auto ip = uint32_t(get_le(peers + i, 4));
    const auto port = int(get_le(peers + i + 4, 2));
    if (ip == 0 || port == 0) continue;
    PeerRecord* p = add_peer(t, nullptr, {}, ip, port);
    p->last_seen = now - kResumePeerAge;
    p->resumed = true;
  }
}

// The recorded sizes and times of the data files still hold.
bool data_unchanged_on_disk(const Torrent& t, const BencValue& e) {
  size_t n = 0;
  const char* stats = dict_get_string(&e, "filestat", &n);
  if (!stats || n != data_file_stats_size(*t.storage)) return false;
  std::string found;
  found.reserve(n);
  append_data_file_stats(*t.storage, found);
  return found == std::string_view(stats, n);
}

void apply_have(Torrent& t, const BencValue& e) {
  size_t n = 0;
  const char* have = dict_get_string(&e, "have", &n);
  if (!have || n != bitfield_bytes(t.num_pieces)) return;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    if (!((uint8_t(have[i >> 3]) >> (i & 7)) & 1) || bit_test(t.have, i)) continue;
    bit_set(t.have, i);
    bit_clear(t.wanted, i);
    bit_clear(t.unstarted, i);
    ++t.num_have;
    t.done_bytes += piece_size(*t.storage, i);
  }
  if (dict_get_int64(&e, "valid", 0) != 0 && data_unchanged_on_disk(t, e)) {
    t.state |= kStateChecked;
    t.flags |= kFlagDataUnchanged;
  }
}

void apply_trackers(Torrent& t, const BencValue& e) {
  const BencValue* list = dict_get_list(&e, "trackers");
  if (!list) return;
  release_all_tiers(t.trackers);
  t.tracker_cur = 0;
  for (size_t i = 0; i < list->count; ++i) {
    if (const char16_t* url = list_get_wstring(list, i)) {
      add_tracker_url(t, url, nullptr);
      continue;
    }
    const BencValue* urls = list_get_list(list, i);
    TrackerTier* tier = nullptr;
    for (size_t j = 0; urls && j < urls->count; ++j)
      if (const char16_t* url = list_get_wstring(urls, j)) tier = add_tracker_url(t, url, tier);
  }
}

void apply_block_size(Torrent& t, const BencValue& e) {
  const int64_t size = dict_get_int64(&e, "blocksize", t.block_size);
  if (size >= kMinBlockSize && size <= kMaxBlockSize) t.block_size = uint32_t(size);
}

// Marks the blocks whose bit is set as written, except the last one still unwritten, so
// the piece keeps a block to fetch and is hash-checked when it completes.
void restore_blocks(Torrent& t, PartialPiece& pp, const char* bits) {
  PeerRecord* source = &restored_source();
  for (uint32_t j = 0; j < pp.num_blocks && pp.unwritten > 1; ++j) {
    if (!((uint8_t(bits[j / 8]) >> (j % 8)) & 1)) continue;
    pp.block_state[j] = kBlockRequested | kBlockReceived | kBlockWritten;
    --pp.unrequested;
    --pp.unwritten;
    pp.block_source[j] = source;
    peer_acquire(source);
    t.done_bytes += block_length(t, pp.piece, j);
  }
}

void apply_blocks(Torrent& t, const BencValue& e) {
  const BencValue* list = dict_get_list(&e, "blocks");
  for (size_t i = 0; list && i < list->count; ++i) {
    size_t n = 0;
    const char* s = list_get_string(list, i, &n);
    if (!s || n <= 4) continue;
    const auto piece = uint32_t(get_le(s, 4));
    if (piece >= t.num_pieces || bit_test(t.have, piece) || find_partial(t, piece)) continue;
    PartialPiece* pp = start_partial(t, piece);
    if (n == 4 + bitfield_bytes(pp->num_blocks)) restore_blocks(t, *pp, s + 4);
  }
}

// A slot map that does not hold up (or leaves a verified piece without its data) means the
// data must be checked again.
void apply_slot_map(Torrent& t, const BencValue& e) {
  const BencValue* map = dict_find(&e, "physmap");
  if (!map) return;
  FileStorage& st = *t.storage;
  bool ok = map->is_string() && load_slot_map(st, map->bytes, map->count);
  for (uint32_t i = 0; ok && i < t.num_pieces; ++i)
    ok = !bit_test(t.have, i) || st.piece_to_slot[i] != kNoSlot;
  if (!ok) t.state &= uint8_t(~kStateChecked);
}

// A torrent whose entry gives no save location still needs one: the active-download
// folder when set, else the folder of its .torrent copy (never the working directory).
void default_location(Torrent& t) {
  std::u16string dir = g_settings.dir_active_download;
  if (dir.empty()) {
    dir = t.torrent_file;
    parent_of(dir);
  }
  if (!dir.empty() && t.storage->base_path.empty()) set_save_path(*t.storage, dir);
}

void report_save_failure(std::u16string_view path) {
  const char16_t* line =
      wformat_temp(u"Unable to save the resume file %s; it will be tried again at the next save.",
                   std::u16string(path).c_str());
  log_text(line);
  fprintf(stderr, "%s\n", wide_to_utf8(line).c_str());
}

}  // namespace

// ---- Saving ----

namespace {

void append_resume_entry(const Torrent& t, bool at_exit, std::string& out) {
  KE_ASSERT_ENGINE_LOCK();
  const FileStorage& st = *t.storage;
  const bool idle = st.pending_jobs.load() == 0;
  // While jobs run, the slot maps belong to the disk thread: no map, so no trust either.
  const bool map_readable = !uses_compact(st) || idle;
  const bool valid = (t.state & kStateChecked) && map_readable &&
                     ((at_exit && idle) || (t.flags & kFlagDataUnchanged));
  out.push_back('d');
  put_int(out, "added_on", t.added_on);
  put_key(out, "blocks");
  out.push_back('l');
  for (const PartialPiece* pp : t.partials) put_partial_blocks(out, *pp);
  out.push_back('e');
  put_int(out, "blocksize", t.block_size);
  put_int(out, "dht", t.options);
  put_int(out, "downloaded", int64_t(t.downloaded));
  put_int(out, "downspeed", t.bw_group ? t.bw_group->down_limit : 0);
  if (valid) {
    put_key(out, "filestat");
    put_length(out, data_file_stats_size(st));
    append_data_file_stats(st, out);
  }
  put_key(out, "have");
  put_string(out, std::string_view(reinterpret_cast<const char*>(t.have.data()),
                                   bitfield_bytes(t.num_pieces)));
  put_key(out, "info");
  put_string(
      out, std::string_view(reinterpret_cast<const char*>(t.info_hash.data()), t.info_hash.size()));
  if (!t.label.empty()) {
    put_key(out, "label");
    put_text(out, t.label.c_str());
  }
  put_int(out, "moved", (t.flags & kFlagCompletionHandled) != 0);
  put_int(out, "order", t.queue_order);
  put_int(out, "override_seedsettings", (t.flags & kFlagOwnGoals) != 0);
  put_key(out, "path");
  const std::u16string path =
      st.multi_file || st.files.empty() ? st.base_path : join_path(st.base_path, st.files[0].path);
  put_text(out, path.c_str());
  put_key(out, "peers");
  put_peers(out, t);
  if (uses_compact(st) && map_readable) {
    put_key(out, "physmap");
    put_string(out, save_slot_map(st));
  }
  put_key(out, "prio");
  put_length(out, st.files.size());
  for (const FileEntry& f : st.files) out.push_back(char(f.priority | (f.in_part_file ? 0x80 : 0)));
  put_int(out, "prio2", t.priority);
  put_int(out, "runtime", t.runtime);
  put_int(out, "seedtime", t.seedtime);
  put_int(out, "started", started_value(t));
  put_int(out, "superseed", (t.flags & kFlagSuperSeeding) != 0);
  put_int(out, "time", now);
  put_int(out, "trackermode", t.tracker_mode);
  put_key(out, "trackers");
  put_trackers(out, t);
  put_int(out, "ulslots", t.ulslots);
  put_int(out, "uploaded", int64_t(t.uploaded));
  put_int(out, "upspeed", t.bw_group ? t.bw_group->up_limit : 0);
  put_int(out, "valid", valid);
  put_int(out, "wanted_ratio", t.wanted_ratio);
  put_int(out, "wanted_seedtime", t.wanted_seedtime);
  out.push_back('e');
}

std::string encode_resume(bool at_exit) {
  KE_ASSERT_ENGINE_LOCK();
  // The file's keys are the stored .torrent paths in byte order. Each 16-bit unit is encoded
  // on its own and the encoding keeps the order of units, so the wide paths sort the same;
  // of two torrents with one path the later one in the list is saved.
  std::vector<const Torrent*> order;
  order.reserve(torrents.size());
  for (const auto& t : torrents)
    if (!t->torrent_file.empty()) order.push_back(t.get());  // nothing to load it from
  std::stable_sort(order.begin(), order.end(), [](const Torrent* a, const Torrent* b) {
    return a->torrent_file < b->torrent_file;
  });
  // One buffer of about the last file's size: a large one is mapped and unmapped whole, so
  // the heap holds nothing of it between saves.
  std::string out;
  const size_t last = g_last_file_size.load(std::memory_order_relaxed);
  out.reserve(last + last / 8 + 4096);
  out.push_back('d');
  for (size_t i = 0; i < order.size(); ++i) {
    const Torrent& t = *order[i];
    if (i + 1 < order.size() && order[i + 1]->torrent_file == t.torrent_file) continue;
    put_text(out, t.torrent_file);
    append_resume_entry(t, at_exit, out);
  }
  out.push_back('e');
  g_last_file_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace

void build_resume_entry(const Torrent& t, bool at_exit, BencValue* e) {
  std::string bytes;
  append_resume_entry(t, at_exit, bytes);
  (void)bdecode_all(bytes.data(), bytes.size(), e);
}

bool save_resume_to(std::u16string_view path, bool at_exit) {
  std::string bytes;
  uint64_t picture;
  {
    // A caller that holds the lock keeps it through the write as well.
    EngineLock lock;
    bytes = encode_resume(at_exit);
    picture = ++g_pictures_taken;
  }
  bool saved = true;
  {
    std::lock_guard<std::mutex> hold(g_write_lock);
    // A newer picture may be on disk already.
    if (picture >= g_picture_written) {
      saved = save_atomic(path, bytes.data(), bytes.size());
      if (saved) g_picture_written = picture;
    }
  }
  std::string().swap(bytes);
  return_free_pages();
  return saved;
}

bool save_resume(bool at_exit) {
  // Without a settings folder there is nowhere to keep it (never the working directory).
  if (settings_dir().empty()) return false;
  return save_resume_to(settings_path(kResumeFileName), at_exit);
}

void set_resume_question_hook(bool (*ask_retry)(const char16_t* text)) {
  g_ask_retry = ask_retry;
}

bool save_resume_or_ask(bool at_exit) {
  if (settings_dir().empty() || g_asking.exchange(true)) return false;
  const std::u16string path = settings_path(kResumeFileName);
  bool saved;
  while (!(saved = save_resume(at_exit))) {
    if (!g_ask_retry) {
      // Headless: say so once per run of failures; the next save is the retry.
      if (!g_last_save_failed) report_save_failure(path);
      break;
    }
    if (!g_ask_retry(ui_text(kUiResumeSaveFailed))) break;
  }
  if (saved && g_last_save_failed) log_text(u"The resume file was saved again.");
  g_last_save_failed = !saved;
  g_asking = false;
  return saved;
}

// ---- Loading ----

int apply_resume_entry(Torrent& t, const BencValue& entry) {
  const char* info = dict_get_string_of_len(&entry, "info", t.info_hash.size());
  const char16_t* path = dict_get_wstring(&entry, "path");
  if (!info || std::memcmp(info, t.info_hash.data(), t.info_hash.size()) != 0 || !path || !*path) {
    default_location(t);
    return kResumeStopped;
  }
  set_file_path(*t.storage, std::u16string(path));
  apply_counters(t, entry);
  apply_file_priorities(t, entry);
  apply_peers(t, entry);
  apply_have(t, entry);
  apply_trackers(t, entry);
  apply_block_size(t, entry);
  apply_blocks(t, entry);
  apply_slot_map(t, entry);
  recompute_piece_priorities(t, true);
  const int started = dict_get_int(&entry, "started", kResumeStopped);
  return started == kResumeForced || started == kResumeQueued ? started : kResumeStopped;
}

bool load_resume_from(std::u16string_view path) {
  BencValue file;
  if (!load_state_file(path, &file)) return false;
  EngineLock lock;
  for (size_t i = 0; i < file.count; ++i) {
    const BencEntry& entry = file.entries[i];
    if (!entry.value.is_dict()) continue;
    std::unique_ptr<Torrent> t =
        load_torrent_file(decode_text(kCodePageDetect, entry.key, ptrdiff_t(entry.key_length)));
    if (!t || find_torrent(t->info_hash)) continue;  // gone, or listed twice
    const int started = apply_resume_entry(*t, entry.value);
    Torrent* listed = add_to_list(std::move(t), false);
    if (started == kResumeForced)
      force_start(*listed);
    else if (started == kResumeQueued)
      start(*listed);
  }
  benc_free(&file);
  return_free_pages();
  return true;
}

bool load_resume() {
  if (settings_dir().empty()) return false;
  return load_resume_from(settings_path(kResumeFileName));
}

}  // namespace ke
