// A torrent's knowledge of its pieces: the priority classes derived from file priorities,
// the partial pieces downloaded block by block, the road of a received block through the
// write and the SHA-1 check, endgame, and the availability counts kept from peers' bitfields.
//
// Invariants (checked in debug builds by piece_state_check):
// - a piece is in at most one of: `have`, a partial record, `unstarted`;
// - `unstarted` is a subset of `wanted`;
// - done_bytes = size of verified pieces + bytes of received blocks of partial pieces;
// - a partial record's unrequested / unwritten count its blocks without 0x01 / 0x08;
// - a block is requested before it is received and received before it is written, so
//   blocks restored as already on disk carry all three bits (without kBlockReceived a
//   second copy of the block would be taken and lower `unwritten` twice).
// Nothing counts a piece as verified before its hash matched.
//
// Network thread, engine lock held. The disk thread only runs the jobs queued here; their
// completions run where disk_collect runs.
#pragma once

#include <cstdint>

namespace ke {

struct Torrent;
struct PeerRecord;
struct Sha1;

// Bits of PartialPiece::block_state.
enum : uint8_t {
  kBlockRequested = 0x01,
  kBlockEndgame = 0x02,   // requested during endgame; more than one peer may have it
  kBlockPicked = 0x04,    // picked in the current endgame round
  kBlockWritten = 0x08,   // on disk
  kBlockLateOk = 0x10,    // a request was withdrawn; a late arrival is still welcome
  kBlockReceived = 0x20,  // data arrived (its write may still be queued)
};

// A piece being downloaded. One allocation holds the record and its two arrays.
struct PartialPiece {
  uint32_t piece = 0;
  uint32_t num_blocks = 0;
  uint32_t unrequested = 0;  // blocks without kBlockRequested
  uint32_t unwritten = 0;    // blocks without kBlockWritten
  // Bumped by every reset so that completions of writes queued before it are ignored.
  uint32_t generation = 0;
  uint8_t* block_state = nullptr;
  // The peer that supplied each block (null until received); each holds a reference.
  PeerRecord** block_source = nullptr;
};

// Bytes of block `block` of piece `piece`: block_size, except the last block of a piece,
// which holds what is left.
[[nodiscard]] uint32_t block_length(const Torrent& t, uint32_t piece, uint32_t block);
// Blocks in a piece: its size / block_size, rounded up.
[[nodiscard]] uint32_t blocks_in_piece(const Torrent& t, uint32_t piece);

// Recomputes priority classes, `wanted`, `unstarted`, num_skipped and skipped_bytes from the
// file priorities. Unless `loading`, also queues the part-file migration (multi-file
// torrents) and renumbers the download queue.
void recompute_piece_priorities(Torrent& t, bool loading);

// A new record for a piece that has none: every block unrequested and unwritten. Clears the
// piece's `unstarted` bit and appends the record to `partials`.
PartialPiece* start_partial(Torrent& t, uint32_t piece);
[[nodiscard]] PartialPiece* find_partial(const Torrent& t, uint32_t piece);
// Frees a record that is no longer in `partials`, dropping its block sources' references.
void free_partial(PartialPiece* pp);
// Drops every partial piece; their received bytes leave done_bytes.
void drop_partials(Torrent& t);

// A requested (or late but welcome) block arrived from `from`: counts it and queues its
// write. `data` holds block_length bytes from mem_alloc; the write job takes it over. False,
// with `data` left to the caller, when the piece has no record or the block was already
// received (the caller counts such a block as wasted).
bool block_received(Torrent& t, uint32_t piece, uint32_t block, void* data, PeerRecord* from);

// A request for the block was cancelled, timed out or lost with its peer; with late_ok a
// late arrival is still accepted.
void block_withdrawn(Torrent& t, uint32_t piece, uint32_t block, bool late_ok);

// True when some piece is partial, none has unrequested blocks and none is unstarted.
[[nodiscard]] bool endgame_due(const Torrent& t);
// Sets endgame and makes wanted again every partial piece still missing a block.
void enter_endgame(Torrent& t);

// A peer's bitfield (memory order, `bytes` long) joins (+1) or leaves (-1) the
// availability counts; bits at or beyond num_pieces are ignored.
void add_availability(Torrent& t, const uint8_t* bitfield, uint32_t bytes, int delta);
// A Have message: one more peer has the piece (ignored when out of range).
void add_have(Torrent& t, uint32_t piece);

// SHA-1 contexts for hash and recheck jobs, reused so that queuing a job allocates nothing
// beyond the job. The context comes back initialised.
[[nodiscard]] Sha1* sha1_context_get();
void sha1_context_put(Sha1* ctx);
// True when a 20-byte digest equals piece `piece`'s hash from the metainfo.
[[nodiscard]] bool piece_hash_matches(const Torrent& t, uint32_t piece, const uint8_t digest[20]);

// The invariants above; false with a message on the first that does not hold. Debug builds
// run it after each change; tests call it directly.
[[nodiscard]] bool piece_state_check(const Torrent& t, const char** why = nullptr);

}  // namespace ke
