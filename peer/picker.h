// The piece picker: which blocks to ask one peer for. Partial pieces are finished before new
// ones are started; among new pieces the best priority class wins, then the rarest, with ties
// broken at random (while the torrent has very few pieces, availability is ignored so that
// the first pieces come from all over the torrent). In endgame a peer gets one block at a
// time, duplicates included.
//
// Works only on the piece state (session/piece_state.h): it changes block states,
// `unrequested`, `wanted` and `unstarted`, and creates partial records. Random numbers come
// from the process generator (foundation/random.h).
//
// Network thread, engine lock held.
#pragma once

#include <cstdint>

namespace ke {

struct Torrent;
struct PartialPiece;

// One block request: piece, block index, byte offset in the piece and length.
struct OutRequest {
  uint32_t piece;
  uint32_t block;
  uint32_t offset;
  uint32_t length;
};

// Fills out[0 .. max) with requests for blocks the peer has and returns how many were
// written (0 .. max). peer_bitfield holds the peer's pieces in memory order (bit i = bit i%8
// of byte i/8), (num_pieces + 31) / 8 bytes like Torrent::have. In endgame at most one.
[[nodiscard]] int pick_blocks(Torrent& t, const uint8_t* peer_bitfield, OutRequest* out, int max);

// Takes unrequested blocks of one partial piece in block order, marks them requested and
// writes up to max requests. Outside endgame the piece leaves `wanted` once every block is
// requested.
[[nodiscard]] int assign_blocks(Torrent& t, PartialPiece* pp, OutRequest* out, int max);

// Endgame: one block the peer has that was not received yet and not handed out in the
// current round (when every candidate is used up, a random piece starts a new round).
// Returns 0 or 1.
[[nodiscard]] int pick_endgame_block(Torrent& t, const uint8_t* peer_bitfield, OutRequest* out);

}  // namespace ke
