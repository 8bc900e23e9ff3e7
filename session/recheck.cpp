#include "session/recheck.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/ui_strings.h"
#include "net/engine.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

// The torrent's piece hashes by their first eight bytes, to find which later piece a region
// holds without comparing it against every hash. Built on the first region of a check that
// does not hold its own piece; one check runs at a time.
struct HashIndex {
  const Torrent* owner = nullptr;
  std::vector<std::pair<uint64_t, uint32_t>> entries;  // (hash prefix, piece), sorted
};
HashIndex g_index;

uint64_t hash_prefix(const uint8_t* hash) {
  uint64_t v;
  std::memcpy(&v, hash, sizeof v);
  return v;
}

// The first piece after `slot` whose hash is `digest`, or -1.
int64_t find_later_piece(const Torrent& t, uint32_t slot, const uint8_t* digest) {
  if (g_index.owner != &t) {
    g_index.owner = &t;
    g_index.entries.clear();
    g_index.entries.reserve(t.num_pieces);
    const auto* hashes = reinterpret_cast<const uint8_t*>(t.piece_hashes.data());
    for (uint32_t i = 0; i < t.num_pieces; ++i)
      g_index.entries.emplace_back(hash_prefix(hashes + size_t(i) * kSha1Size), i);
    std::sort(g_index.entries.begin(), g_index.entries.end());
  }
  const uint64_t key = hash_prefix(digest);
  auto it = std::lower_bound(g_index.entries.begin(), g_index.entries.end(),
                             std::make_pair(key, slot + 1));
  for (; it != g_index.entries.end() && it->first == key; ++it)
    if (piece_hash_matches(t, it->second, digest)) return it->second;
  return -1;
}

void unverify(Torrent& t, uint32_t piece) {
  bit_clear(t.have, piece);
  --t.num_have;
  t.done_bytes -= piece_size(*t.storage, piece);
  if (!bit_test(t.wanted, piece)) t.interest_dirty = 1;
  bit_set(t.wanted, piece);
  bit_set(t.unstarted, piece);
}

void verify(Torrent& t, uint32_t piece) {
  bit_set(t.have, piece);
  ++t.num_have;
  t.done_bytes += piece_size(*t.storage, piece);
  if (bit_test(t.wanted, piece)) t.interest_dirty = 1;
  bit_clear(t.wanted, piece);
  bit_clear(t.unstarted, piece);
}

// Empties a slot of a compact storage. Allocation looks for free slots from alloc_hint on
// and relies on every slot below it being taken, so the hint comes down to the freed slot.
void free_slot(FileStorage& st, uint32_t slot) {
  const uint16_t piece = st.slot_to_piece[slot];
  if (piece != kNoSlot) st.piece_to_slot[piece] = kNoSlot;
  st.slot_to_piece[slot] = kNoSlot;
  st.alloc_hint = std::min(st.alloc_hint, slot);
}

// What region `slot` turned out to hold: `digest` is its SHA-1, null when it could not be
// read (a missing file or missing data).
void apply_slot(Torrent& t, uint32_t slot, const uint8_t* digest) {
  FileStorage& st = *t.storage;
  const uint32_t old = uses_compact(st) ? st.slot_to_piece[slot] : slot;
  if (old != kNoSlot) {
    if (uses_compact(st)) free_slot(st, slot);
    if (bit_test(t.have, old)) unverify(t, old);
  }
  if (!digest) return;
  const int64_t found =
      piece_hash_matches(t, slot, digest) ? slot : find_later_piece(t, slot, digest);
  if (found < 0) return;
  const auto m = uint32_t(found);
  if (m != slot && !uses_compact(st)) {
    // Data out of place: from now on the torrent uses compact allocation.
    if (!compact_init_identity(st)) return;
    free_slot(st, slot);
  }
  if (uses_compact(st)) {
    const uint16_t held = st.piece_to_slot[m];
    if (held != kNoSlot) free_slot(st, held);
    st.slot_to_piece[slot] = uint16_t(m);
    st.piece_to_slot[m] = uint16_t(slot);
  }
  if (!bit_test(t.have, m) && !find_partial(t, m)) verify(t, m);
}

void finish_check(Torrent& t) {
  checking_active = nullptr;
  g_index = HashIndex();
  close_all_files(t);
  // File priorities did not change, so no part-file migration: a check never writes.
  recompute_piece_priorities(t, true);
  renumber_queue();
  if (t.state & kStateStartAfterCheck)
    run(t);
  else
    t.state = uint8_t((t.state & ~(kStateChecking | kStateStartAfterCheck)) | kStateChecked);
  recheck_next_torrent();
}

void on_recheck_done(DiskJob* job);

// Bytes to hash in a slot: the size of the piece the slot is known to hold, else the slot's
// own size. A short last piece kept in a full-size slot fills only the start of it.
uint32_t bytes_to_check(const FileStorage& st, uint32_t slot) {
  const uint32_t held = uses_compact(st) ? st.slot_to_piece[slot] : kNoSlot;
  return piece_size(st, held != kNoSlot ? held : slot);
}

// Keeps kRecheckJobs reads in flight until every piece has been queued.
void queue_reads(Torrent& t) {
  while (t.check_jobs < kRecheckJobs && t.check_next < t.num_pieces) {
    DiskJob* job = disk_job_new(kJobRecheck, t.storage.get(), on_recheck_done, &t);
    job->offset = uint64_t(t.check_next) * t.piece_length;
    job->length = int32_t(bytes_to_check(*t.storage, t.check_next));
    job->buffer = sha1_context_get();
    job->extra2 = t.check_next;
    ++t.check_next;
    ++t.check_jobs;
    disk_submit(job);
  }
  if (t.check_jobs == 0) finish_check(t);
}

void on_recheck_done(DiskJob* job) {
  auto* ctx = static_cast<Sha1*>(job->buffer);
  uint8_t digest[kSha1Size];
  sha1_final(*ctx, digest);
  sha1_context_put(ctx);
  auto* t = static_cast<Torrent*>(job->context);
  if (!t) return;
  --t->check_jobs;
  // A torrent stopped in the middle of its check only lets its reads drain.
  if (checking_active != t || !(t->state & kStateChecking)) return;
  const int r = job->result;
  if (r != kErrSuccess && r != kErrFileNotFound && r != kErrPathNotFound && r != kErrNotFound) {
    t->state &= uint8_t(~kStateChecked);  // to be checked again
    stop_with_error(*t, r);
    return;
  }
  apply_slot(*t, job->extra2, r == kErrSuccess ? digest : nullptr);
  queue_reads(*t);
}

}  // namespace

void start_recheck(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  if (checking_active) return;
  checking_active = &t;
  g_index = HashIndex();
  // A check reads every slot and verifies what each holds. A piece counted as verified that
  // sits in no slot (saved state that does not match the map) would never be read: it is
  // verified no longer.
  const FileStorage& st = *t.storage;
  if (uses_compact(st)) {
    for (uint32_t i = 0; i < t.num_pieces; ++i)
      if (st.piece_to_slot[i] == kNoSlot && bit_test(t.have, i)) unverify(t, i);
  }
  queue_reads(t);
}

void recheck_next_torrent() {
  if (checking_active) return;
  for (const auto& t : torrents) {
    if (t->state & kStateChecking) {
      start_recheck(*t);
      return;
    }
  }
}

bool recheck_pump(uint32_t wait_ms) {
  for (uint32_t waited = 0;; ++waited) {
    {
      EngineLock lock;
      if (disk_collect() > 0) break;
    }
    if (waited >= wait_ms) break;
    sleep_ms(1);
  }
  EngineLock lock;
  if (checking_active) return true;
  return std::any_of(torrents.begin(), torrents.end(),
                     [](const auto& t) { return t->check_jobs > 0; });
}

RecheckProgress recheck_progress(const Torrent& t) {
  RecheckProgress p;
  p.checking = (t.state & kStateChecking) != 0;
  p.checked = t.check_next - t.check_jobs;
  p.num_pieces = t.num_pieces;
  p.num_have = t.num_have;
  return p;
}

bool check_files_at_start(Torrent& t) {
  if (!check_files(*t.storage, t.have.data())) {
    stop_with_error(t, std::u16string_view(ui_text(11)));
    return false;
  }
  if (g_settings.prealloc_space && !g_settings.bt_compact_allocation &&
      t.num_have + t.num_skipped < t.num_pieces)
    disk_submit(disk_job_new(kJobPreallocate, t.storage.get(), nullptr, nullptr));
  return true;
}

}  // namespace ke
