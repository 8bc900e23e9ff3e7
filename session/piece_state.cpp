/*
 * Tracks each piece of a torrent from priority through download to verification.
 * recompute_piece_priorities sets the classes and the wanted and unstarted sets. start_partial
 * makes a block-by-block record, block_received counts a block and queues its write, on_write_done
 * queues the SHA-1 job once every block is on disk, and on_hash_done either marks the piece had or
 * makes it start over. Completions first check that the record is still in partials and of the
 * same generation, because resets and drops can overtake queued jobs. The class and the
 * availability count share one 16-bit piece_info entry per piece.
 */
#include "session/piece_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/sha1.h"
#include "session/peer_record.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

// Priority classes: lower is better; a piece of skipped files only has the last.
constexpr uint8_t kClassSkipped = 15;

void set_class(Torrent& t, uint32_t piece, uint8_t cls) {
  uint16_t& info = t.piece_info[piece];
  // The class sits in the bits from 12 up and the availability count in kPieceAvailabilityMask's
  // bits; only the class is replaced.
  info = uint16_t((info & kPieceAvailabilityMask) | (uint16_t(cls) << 12));
}

void want(Torrent& t, uint32_t piece) {
  // interest_dirty is raised only when the wanted bit really changes.
  if (!bit_test(t.wanted, piece)) {
    bit_set(t.wanted, piece);
    t.interest_dirty = 1;
  }
}

void unwant(Torrent& t, uint32_t piece) {
  if (bit_test(t.wanted, piece)) {
    bit_clear(t.wanted, piece);
    t.interest_dirty = 1;
  }
}

// True when the job was queued for the record as it is now, not for an earlier use of it.
bool same_generation(const PartialPiece& pp, const DiskJob& job) {
  return job.generation == pp.generation;
}

#ifndef NDEBUG
void debug_check(const Torrent& t) {
  const char* why = nullptr;
  if (!piece_state_check(t, &why)) {
    fprintf(stderr, "piece state broken: %s\n", why);
    abort();
  }
}
#else
void debug_check(const Torrent&) {}
#endif

bool is_partial(const Torrent& t, const PartialPiece* pp) {
  // Compares addresses only, so a job that outlived its record is checked without reading the
  // freed record.
  return std::find(t.partials.begin(), t.partials.end(), pp) != t.partials.end();
}

void release_sources(PartialPiece& pp) {
  for (uint32_t j = 0; j < pp.num_blocks; ++j) {
    peer_release(pp.block_source[j]);
    pp.block_source[j] = nullptr;
  }
}

// Received bytes of the record (blocks that arrived, whether or not written yet).
uint64_t received_bytes(const Torrent& t, const PartialPiece& pp) {
  uint64_t n = 0;
  for (uint32_t j = 0; j < pp.num_blocks; ++j)
    if (pp.block_state[j] & kBlockReceived) n += block_length(t, pp.piece, j);
  return n;
}

// Clears the endgame flag, the block's request and, when the piece had every block
// requested, makes it wanted again.
void unrequest(Torrent& t, PartialPiece& pp, uint32_t block) {
  t.flags &= uint8_t(~kFlagEndGame);
  if (pp.block_state[block] & kBlockRequested) {
    pp.block_state[block] &= uint8_t(~kBlockRequested);
    // The post-increment tests the old count: 0 means every block was requested and the piece had
    // been unwanted, so it becomes wanted again.
    if (pp.unrequested++ == 0) want(t, pp.piece);
  }
}

// The piece starts over: nothing received counts any more, every block is to be fetched
// again. The record stays in `partials`.
void reset_partial(Torrent& t, PartialPiece& pp) {
  // done_bytes must drop before block_state is cleared, because received_bytes reads the received
  // bits.
  t.done_bytes -= received_bytes(t, pp);
  want(t, pp.piece);
  t.flags &= uint8_t(~kFlagEndGame);
  std::memset(pp.block_state, 0, pp.num_blocks);
  pp.unrequested = pp.num_blocks;
  pp.unwritten = pp.num_blocks;
  // The new generation makes completions of writes and hashes queued for the old contents return
  // early.
  ++pp.generation;
  release_sources(pp);
}

// A complete piece whose data are not good (the check failed, or they could not be read
// back) is thrown away: its bytes count as wasted and it is downloaded again.
void discard_piece(Torrent& t, PartialPiece& pp) {
  // Every block of a complete piece was received, so its whole size counts as wasted.
  t.wasted += piece_size(*t.storage, pp.piece);
  reset_partial(t, pp);
}

void remove_partial(Torrent& t, PartialPiece* pp) {
  // Swaps the record with the last one and pops, so partials keeps no fixed order; the record must
  // be present.
  auto it = std::find(t.partials.begin(), t.partials.end(), pp);
  *it = t.partials.back();
  t.partials.pop_back();
  free_partial(pp);
}

void blame_senders(Torrent& t, PartialPiece& pp) {
  for (uint32_t j = 0; j < pp.num_blocks; ++j) {
    PeerRecord* p = pp.block_source[j];
    if (!p) continue;
    bool seen = false;
    // A peer that sent several blocks of the piece is counted once, at its first block slot.
    for (uint32_t k = 0; k < j && !seen; ++k) seen = pp.block_source[k] == p;
    if (seen) continue;
    // With kMaxPeerHashFails at 5 the ban comes with the sixth failed piece; close_peer is called
    // only when banned is first set.
    if (++p->hashfails > kMaxPeerHashFails && !p->banned) {
      p->banned = true;
      if (torrent_links().close_peer) torrent_links().close_peer(t, p);
    }
  }
}

void piece_verified(Torrent& t, PartialPiece* pp) {
  const uint32_t piece = pp->piece;
  // The record leaves partials before the have bit is set, so the piece is never in two states.
  remove_partial(t, pp);
  bit_set(t.have, piece);
  ++t.num_have;
  const TorrentLinks& links = torrent_links();
  if (links.piece_log && links.piece_log())
    engine_log(wformat_temp(u"%s: Piece %d complete", t.storage->name, piece));
  // Skipped pieces count toward completion, so the torrent is complete once every piece is either
  // verified or skipped.
  if (t.num_have + t.num_skipped == t.num_pieces) {
    if (links.notify_complete) links.notify_complete(t);
    renumber_queue();
    if (links.close_seeds) links.close_seeds(t);
  }
  if (!(t.flags & kFlagSuperSeeding) && links.broadcast_have) links.broadcast_have(t, piece);
  mark_complete_files(*t.storage, t.have.data());
}

void on_hash_done(DiskJob* job) {
  Sha1* ctx = static_cast<Sha1*>(job->buffer);
  uint8_t digest[kSha1Size];
  // The context goes back to the pool before any check, so an abandoned job still returns it.
  sha1_final(*ctx, digest);
  sha1_context_put(ctx);
  Torrent* t = static_cast<Torrent*>(job->context);
  PartialPiece* pp = static_cast<PartialPiece*>(job->extra);
  if (!t || !is_partial(*t, pp) || !same_generation(*pp, *job)) return;
  // A nonzero result means the piece could not be read back: it counts as wasted, starts over, and
  // the torrent stops with that error.
  if (job->result != 0) {
    discard_piece(*t, *pp);
    stop_with_error(*t, job->result);
  } else if (piece_hash_matches(*t, pp->piece, digest)) {
    piece_verified(*t, pp);
  } else {
    engine_log(wformat_temp(u"*** %s: PIECE %d FAILED HASH CHECK", t->storage->name, pp->piece));
    ++t->hashfails;
    // blame_senders must read the block sources before discard_piece releases and clears them.
    blame_senders(*t, *pp);
    discard_piece(*t, *pp);
  }
  debug_check(*t);
}

void queue_hash(Torrent& t, PartialPiece& pp) {
  DiskJob* job = disk_job_new(kJobHash, t.storage.get(), on_hash_done, &t);
  // Example: piece 3 with piece_length 262144 starts at byte 786432; the length is the piece's own
  // size, which is shorter for the last piece.
  job->offset = uint64_t(pp.piece) * t.piece_length;
  job->length = int32_t(piece_size(*t.storage, pp.piece));
  job->buffer = sha1_context_get();
  job->extra = &pp;
  job->generation = pp.generation;
  disk_submit(job);
}

void on_write_done(DiskJob* job) {
  Torrent* t = static_cast<Torrent*>(job->context);
  PartialPiece* pp = static_cast<PartialPiece*>(job->extra);
  // A write queued before the piece was reset (or dropped) has nothing left to update.
  if (!t || !is_partial(*t, pp) || !same_generation(*pp, *job)) return;
  const uint32_t block = job->extra2;
  if (job->result != 0) {
    // Whatever else of this piece reached the disk is no longer trusted: the piece starts
    // over, so nothing unverified stays counted.
    reset_partial(*t, *pp);
    stop_with_error(*t, job->result);
    debug_check(*t);
    return;
  }
  pp->block_state[block] |= kBlockWritten;
  // The last written block ends the piece's download: it is unwanted and its hash is queued, and
  // it stays partial with unwritten at 0 until the check completes.
  if (--pp->unwritten == 0) {
    unwant(*t, pp->piece);
    queue_hash(*t, *pp);
  }
  debug_check(*t);
}

// Hash and recheck contexts: every one made so far, and those waiting for reuse. A context
// stays owned by the pool while a job holds it, so none is lost with a dropped job.
struct Sha1Pool {
  // all owns every context ever made and only grows, and free holds pointers into it, so no
  // context is freed before the static pool is destroyed at exit.
  std::vector<std::unique_ptr<Sha1>> all;
  std::vector<Sha1*> free;
};
Sha1Pool& sha1_pool() {
  static Sha1Pool pool;
  return pool;
}

}  // namespace

uint32_t block_length(const Torrent& t, uint32_t piece, uint32_t block) {
  const uint32_t size = piece_size(*t.storage, piece);
  const uint64_t start = uint64_t(block) * t.block_size;
  // Example: a 100000-byte piece with block_size 16384 has full blocks 0 to 5, block 6 of 1696
  // bytes, and 0 for block 7 and beyond.
  if (start >= size) return 0;
  return uint32_t(std::min<uint64_t>(t.block_size, size - start));
}

uint32_t blocks_in_piece(const Torrent& t, uint32_t piece) {
  // For the same piece, (100000 + 16383) / 16384 = 7 blocks.
  return (piece_size(*t.storage, piece) + t.block_size - 1) / t.block_size;
}

void recompute_piece_priorities(Torrent& t, bool loading) {
  const FileStorage& st = *t.storage;
  std::vector<uint8_t> best(t.num_pieces, 0);
  for (const FileEntry& f : st.files) {
    // Empty files and files at priority 0 leave their pieces at 0, which means skipped unless
    // another file raises them.
    if (f.size == 0 || f.priority == 0) continue;
    const uint32_t first = uint32_t(f.offset / t.piece_length);
    const uint32_t last = uint32_t((f.offset + f.size - 1) / t.piece_length);
    // Each piece takes the highest priority of the files it touches, and the first and last piece
    // of each file get one more. Example: a priority-2 file over pieces 4 to 9 gives 2 to pieces 5
    // to 8 and 3 to pieces 4 and 9.
    for (uint32_t i = first; i <= last; ++i) best[i] = std::max(best[i], f.priority);
    best[first] = std::max<uint8_t>(best[first], f.priority + 1);
    best[last] = std::max<uint8_t>(best[last], f.priority + 1);
  }
  std::vector<bool> partial(t.num_pieces, false);
  for (const PartialPiece* pp : t.partials) partial[pp->piece] = true;
  t.num_skipped = 0;
  t.skipped_bytes = 0;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    if (best[i] > 0) {
      // Only a piece in no state at all becomes unstarted and wanted, which also ends endgame;
      // pieces already had, wanted or partial keep their state.
      if (!bit_test(t.have, i) && !bit_test(t.wanted, i) && !bit_test(t.unstarted, i) &&
          !partial[i]) {
        bit_set(t.unstarted, i);
        want(t, i);
        t.flags &= uint8_t(~kFlagEndGame);
      }
      // The class is 16 minus the best value: 3 gives 13 and 2 gives 14, so a higher priority
      // gives a lower, better class.
      set_class(t, i, uint8_t(16 - best[i]));
      continue;
    }
    bit_clear(t.unstarted, i);
    // A partial piece of skipped files keeps downloading and is not counted as skipped; a had
    // piece is neither unwanted nor counted.
    if (!bit_test(t.have, i) && !partial[i]) {
      unwant(t, i);
      ++t.num_skipped;
      t.skipped_bytes += piece_size(st, i);
    }
    set_class(t, i, kClassSkipped);
  }
  if (!loading) {
    // The migration is queued on every non-loading call for a multi-file torrent, whether or not
    // any priority changed.
    if (st.multi_file) disk_submit(disk_job_new(kJobMigrate, t.storage.get(), nullptr, &t));
    renumber_queue();
  }
  debug_check(t);
}

PartialPiece* start_partial(Torrent& t, uint32_t piece) {
  // One block: the record, then a source pointer per block, then a state byte per block.
  using Source = PeerRecord*;
  constexpr size_t kSourceSize = sizeof(Source);  // NOLINT(bugprone-sizeof-expression)
  const uint32_t n = blocks_in_piece(t, piece);
  // head rounds the record's size up to pointer alignment so that the source array after it is
  // aligned. For example, 36 bytes at alignment 8 give 40, and 7 blocks with 8-byte pointers then
  // need 40 + 7 * 9 = 103 bytes.
  const size_t head = (sizeof(PartialPiece) + alignof(Source) - 1) & ~(alignof(Source) - 1);
  auto* bytes = static_cast<uint8_t*>(mem_alloc(head + n * (kSourceSize + 1)));
  auto* pp = new (bytes) PartialPiece;
  pp->piece = piece;
  pp->num_blocks = pp->unrequested = pp->unwritten = n;
  pp->block_source = reinterpret_cast<Source*>(bytes + head);
  pp->block_state = bytes + head + n * kSourceSize;
  std::fill_n(pp->block_source, n, nullptr);
  std::memset(pp->block_state, 0, n);
  // The wanted bit is left as it is; a piece taken from unstarted is already wanted, because
  // unstarted is a subset of wanted.
  bit_clear(t.unstarted, piece);
  t.partials.push_back(pp);
  return pp;
}

PartialPiece* find_partial(const Torrent& t, uint32_t piece) {
  for (PartialPiece* pp : t.partials)
    if (pp->piece == piece) return pp;
  return nullptr;
}

void free_partial(PartialPiece* pp) {
  release_sources(*pp);
  pp->~PartialPiece();
  mem_free(pp);
}

void drop_partials(Torrent& t) {
  for (PartialPiece* pp : t.partials) {
    t.done_bytes -= received_bytes(t, *pp);
    // Each piece goes back to unstarted and wanted, which keeps unstarted inside wanted;
    // done_bytes loses only the received bytes, since none of these pieces was verified.
    bit_set(t.unstarted, pp->piece);  // to be picked afresh
    want(t, pp->piece);
    free_partial(pp);
  }
  t.partials.clear();
}

bool block_received(Torrent& t, uint32_t piece, uint32_t block, void* data, PeerRecord* from) {
  PartialPiece* pp = find_partial(t, piece);
  if (!pp || block >= pp->num_blocks || (pp->block_state[block] & kBlockReceived)) return false;
  const uint32_t len = block_length(t, piece, block);
  // Both counters grow by the block's exact length, for example 1696 for the short last block
  // above.
  t.done_bytes += len;
  t.downloaded += len;
  t.flags &= uint8_t(~kFlagDataUnchanged);
  pp->block_state[block] |= kBlockReceived;
  if (!(pp->block_state[block] & kBlockRequested)) {
    // A late arrival after its request was withdrawn: nobody needs to be asked for it again.
    pp->block_state[block] |= kBlockRequested;
    // If this was the last unrequested block and endgame is off, nothing is left to ask for, so
    // the piece stops being wanted.
    if (--pp->unrequested == 0 && !(t.flags & kFlagEndGame)) unwant(t, piece);
  }
  // The reference lasts until the piece is verified, reset or dropped, so a hash failure can still
  // be blamed on this sender.
  pp->block_source[block] = from;
  peer_acquire(from);
  if (pp->block_state[block] & kBlockEndgame) {
    // In endgame other peers may still hold requests for this block; the endgame bits are cleared
    // and cancel_block is told of the arrival.
    pp->block_state[block] &= uint8_t(~(kBlockEndgame | kBlockPicked));
    if (torrent_links().cancel_block) torrent_links().cancel_block(t, piece, block);
  }
  DiskJob* job = disk_job_new(kJobWrite, t.storage.get(), on_write_done, &t);
  // Example: block 2 of piece 3, with piece_length 262144 and block_size 16384, is written at
  // 786432 + 32768 = 819200.
  job->offset = uint64_t(piece) * t.piece_length + uint64_t(block) * t.block_size;
  job->length = int32_t(len);
  job->buffer = data;
  job->owns_buffer = true;
  job->extra = pp;
  job->extra2 = block;
  job->generation = pp->generation;
  disk_submit(job);
  return true;
}

void block_withdrawn(Torrent& t, uint32_t piece, uint32_t block, bool late_ok) {
  PartialPiece* pp = find_partial(t, piece);
  if (!pp || block >= pp->num_blocks) return;
  uint8_t& state = pp->block_state[block];
  if (late_ok) state |= kBlockLateOk;
  if (state & kBlockEndgame) {
    const TorrentLinks& links = torrent_links();
    // Without a count_outstanding link the count is 0, and the block is treated as having no other
    // request.
    const int count = links.count_outstanding ? links.count_outstanding(t, piece, block) : 0;
    state &= uint8_t(~kBlockPicked);
    // With more than one outstanding request only Picked is cleared; with exactly one, Endgame is
    // cleared too but the block stays requested; with none it goes on to be unrequested.
    if (count > 1) return;
    state &= uint8_t(~kBlockEndgame);
    if (count == 1) return;
  }
  // A block that already arrived is never asked for again (another peer's copy of an endgame
  // request may be withdrawn after the first one came in).
  if (state & kBlockReceived) return;
  // unrequest also turns endgame off for the whole torrent.
  unrequest(t, *pp, block);
  debug_check(t);
}

bool endgame_due(const Torrent& t) {
  if (t.partials.empty()) return false;
  for (const PartialPiece* pp : t.partials)
    if (pp->unrequested > 0) return false;
  // unstarted is scanned one byte at a time, and any set bit means a piece is still waiting to be
  // started.
  for (uint8_t byte : t.unstarted)
    if (byte) return false;
  return true;
}

void enter_endgame(Torrent& t) {
  t.flags |= kFlagEndGame;
  t.interest_dirty = 1;
  for (const PartialPiece* pp : t.partials) {
    // Fully written pieces are only waiting for their hash, so they are skipped.
    if (pp->unwritten == 0) continue;
    for (uint32_t j = 0; j < pp->num_blocks; ++j) {
      // A piece with any block not yet received becomes wanted again, so its outstanding blocks
      // can be requested again in endgame.
      if (!(pp->block_state[j] & kBlockReceived)) {
        want(t, pp->piece);
        break;
      }
    }
  }
}

void add_availability(Torrent& t, const uint8_t* bitfield, uint32_t bytes, int delta) {
  const uint32_t n = std::min<uint32_t>(t.num_pieces, bytes * 8);
  for (uint32_t i = 0; i < n; ++i) {
    // Bit i is in byte i >> 3 at position i & 7, least significant first: piece 10 is bit 2 of
    // byte 1.
    if (!((bitfield[i >> 3] >> (i & 7)) & 1)) continue;
    uint16_t& info = t.piece_info[i];
    const int avail =
        std::clamp(int(info & kPieceAvailabilityMask) + delta, 0, int(kPieceAvailabilityMask));
    info = uint16_t((info & kPieceClassMask) | avail);
  }
}

void add_have(Torrent& t, uint32_t piece) {
  if (piece >= t.num_pieces) return;
  uint16_t& info = t.piece_info[piece];
  // The count stops at the mask's maximum instead of carrying into the class bits.
  if ((info & kPieceAvailabilityMask) != kPieceAvailabilityMask) ++info;
}

Sha1* sha1_context_get() {
  Sha1Pool& pool = sha1_pool();
  Sha1* ctx;
  // An empty free list allocates a new context owned by all; otherwise the most recently returned
  // context is reused.
  if (pool.free.empty()) {
    pool.all.push_back(std::make_unique<Sha1>());
    ctx = pool.all.back().get();
  } else {
    ctx = pool.free.back();
    pool.free.pop_back();
  }
  sha1_init(*ctx);
  return ctx;
}

void sha1_context_put(Sha1* ctx) {
  sha1_pool().free.push_back(ctx);
}

bool piece_hash_matches(const Torrent& t, uint32_t piece, const uint8_t digest[20]) {
  // The hashes lie back to back, kSha1Size bytes each, so piece 3's hash starts at byte 3 *
  // kSha1Size.
  return std::memcmp(t.piece_hashes.data() + size_t(piece) * kSha1Size, digest, kSha1Size) == 0;
}

bool piece_state_check(const Torrent& t, const char** why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  std::vector<bool> partial(t.num_pieces, false);
  uint64_t done = 0;
  for (const PartialPiece* pp : t.partials) {
    if (pp->piece >= t.num_pieces || partial[pp->piece]) return fail("partial record twice");
    partial[pp->piece] = true;
    uint32_t unrequested = 0, unwritten = 0;
    for (uint32_t j = 0; j < pp->num_blocks; ++j) {
      const uint8_t state = pp->block_state[j];
      if ((state & kBlockWritten) && !(state & kBlockReceived))
        return fail("written block not received");
      if ((state & kBlockReceived) && !(state & kBlockRequested))
        return fail("received block not requested");
      unrequested += !(state & kBlockRequested);
      unwritten += !(state & kBlockWritten);
    }
    if (unrequested != pp->unrequested) return fail("unrequested count");
    if (unwritten != pp->unwritten) return fail("unwritten count");
    done += received_bytes(t, *pp);
  }
  uint32_t have = 0;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    const bool h = bit_test(t.have, i), u = bit_test(t.unstarted, i);
    // At most one of have, unstarted and partial may hold for a piece; skipped pieces hold none.
    if (int(h) + int(u) + int(partial[i]) > 1) return fail("piece in two states");
    if (u && !bit_test(t.wanted, i)) return fail("unstarted piece not wanted");
    if (h) {
      ++have;
      done += piece_size(*t.storage, i);
    }
  }
  if (have != t.num_have) return fail("num_have");
  if (done != t.done_bytes) return fail("done_bytes");
  return true;
}

}  // namespace ke
