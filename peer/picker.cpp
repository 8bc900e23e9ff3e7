// Block picking. See picker.h for the policy; the piece state's invariants
// (session/piece_state.h) hold before and after every call.

#include "peer/picker.h"

#include "foundation/random.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace ke {
namespace {

bool peer_has(const uint8_t* bitfield, uint32_t piece) {
  return (bitfield[piece >> 3] >> (piece & 7)) & 1;
}

// The key that orders new pieces: the whole piece_info (class, then availability), or
// only the class while the torrent has very few pieces, so that its first pieces are
// spread over the torrent instead of all coming from the few rarest.
uint16_t new_piece_key(const Torrent& t, uint32_t piece, bool few_pieces) {
  const uint16_t info = t.piece_info[piece];
  return few_pieces ? uint16_t(info & kPieceClassMask) : info;
}

// A new piece for the peer: one of those with the smallest key, chosen uniformly at random.
// Two passes over the bitfields (find the key and count the ties, then take the drawn one)
// instead of a candidate list, so that picking allocates nothing; bytes without a
// candidate cost one test. kNoPiece when the peer has no unstarted piece.
constexpr uint32_t kNoPiece = 0xFFFFFFFF;

uint32_t choose_new_piece(const Torrent& t, const uint8_t* bitfield) {
  const bool few_pieces = t.num_have < g_settings.bt_few_pieces_thres;
  const uint32_t bytes = uint32_t(t.unstarted.size());
  uint32_t best = 0x10000, ties = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    for (unsigned v = t.unstarted[i] & bitfield[i]; v; v &= v - 1) {
      const uint16_t key = new_piece_key(t, 8 * i + uint32_t(__builtin_ctz(v)), few_pieces);
      if (key < best) {
        best = key;
        ties = 1;
      } else if (key == best) {
        ++ties;
      }
    }
  }
  if (ties == 0) return kNoPiece;
  uint32_t skip = random_u32() % ties;
  for (uint32_t i = 0; i < bytes; ++i) {
    for (unsigned v = t.unstarted[i] & bitfield[i]; v; v &= v - 1) {
      const uint32_t piece = 8 * i + uint32_t(__builtin_ctz(v));
      if (new_piece_key(t, piece, few_pieces) == best && skip-- == 0) return piece;
    }
  }
  return kNoPiece;  // not reached: the second pass sees the same candidates
}

// The partial piece the peer has with unrequested blocks and the smallest piece_info (the
// earlier in `partials` on a tie), or null.
PartialPiece* best_partial(const Torrent& t, const uint8_t* bitfield) {
  PartialPiece* best = nullptr;
  for (PartialPiece* pp : t.partials) {
    if (pp->unrequested == 0 || !peer_has(bitfield, pp->piece)) continue;
    if (!best || t.piece_info[pp->piece] < t.piece_info[best->piece]) best = pp;
  }
  return best;
}

OutRequest make_request(const Torrent& t, const PartialPiece& pp, uint32_t block) {
  return {pp.piece, block, block * t.block_size, block_length(t, pp.piece, block)};
}

// Endgame round: the first block of the piece that has not arrived and was not picked in
// this round; num_blocks when none is left. *open tells whether any block has not arrived.
uint32_t endgame_block(const PartialPiece& pp, bool* open) {
  *open = false;
  for (uint32_t j = 0; j < pp.num_blocks; ++j) {
    const uint8_t s = pp.block_state[j];
    if (s & kBlockReceived) continue;
    *open = true;
    if (!(s & kBlockPicked)) return j;
  }
  return pp.num_blocks;
}

}  // namespace

int assign_blocks(Torrent& t, PartialPiece* pp, OutRequest* out, int max) {
  int n = 0;
  for (uint32_t j = 0; j < pp->num_blocks && n < max; ++j) {
    if (pp->block_state[j] & kBlockRequested) continue;
    pp->block_state[j] |= kBlockRequested;
    out[n++] = make_request(t, *pp, j);
    if (--pp->unrequested == 0) {
      // Nobody needs to be asked for this piece any more; in endgame it stays wanted
      // until every block has arrived.
      if (!(t.flags & kFlagEndGame) && bit_test(t.wanted, pp->piece)) {
        bit_clear(t.wanted, pp->piece);
        t.interest_dirty = 1;
      }
      break;
    }
  }
  return n;
}

int pick_blocks(Torrent& t, const uint8_t* peer_bitfield, OutRequest* out, int max) {
  int n = 0;
  while (n < max) {
    PartialPiece* pp = best_partial(t, peer_bitfield);
    if (!pp) break;
    n += assign_blocks(t, pp, out + n, max - n);
  }
  if (t.flags & kFlagEndGame) {
    // No partial piece has unrequested blocks then: one duplicate block at most.
    if (n == 0 && max > 0) n = pick_endgame_block(t, peer_bitfield, out);
    return n;
  }
  while (n < max) {
    const uint32_t piece = choose_new_piece(t, peer_bitfield);
    if (piece == kNoPiece) break;
    n += assign_blocks(t, start_partial(t, piece), out + n, max - n);
  }
  return n;
}

int pick_endgame_block(Torrent& t, const uint8_t* peer_bitfield, OutRequest* out) {
  // Two passes at most: when every candidate's open blocks were handed out in this round,
  // one of them, drawn at random, starts a new round and supplies its first open block.
  for (int pass = 0; pass < 2; ++pass) {
    PartialPiece* best = nullptr;
    uint32_t best_block = 0, exhausted = 0;
    for (PartialPiece* pp : t.partials) {
      if (!peer_has(peer_bitfield, pp->piece)) continue;
      bool open = false;
      const uint32_t j = endgame_block(*pp, &open);
      if (j < pp->num_blocks) {
        if (!best || t.piece_info[pp->piece] < t.piece_info[best->piece]) {
          best = pp;
          best_block = j;
        }
      } else if (open) {
        ++exhausted;
      }
    }
    if (best) {
      uint8_t& s = best->block_state[best_block];
      if (!(s & kBlockRequested)) {  // endgame is entered with every block requested
        s |= kBlockRequested;
        --best->unrequested;
      }
      s |= kBlockEndgame | kBlockPicked;
      *out = make_request(t, *best, best_block);
      return 1;
    }
    if (exhausted == 0) return 0;
    uint32_t skip = random_u32() % exhausted;
    for (PartialPiece* pp : t.partials) {
      if (!peer_has(peer_bitfield, pp->piece)) continue;
      bool open = false;
      if (endgame_block(*pp, &open) < pp->num_blocks || !open || skip-- != 0) continue;
      for (uint32_t j = 0; j < pp->num_blocks; ++j) pp->block_state[j] &= uint8_t(~kBlockPicked);
      break;
    }
  }
  return 0;
}

}  // namespace ke
