// Compact allocation: pieces are written into slots of a growing range and moved towards
// their own slots as the download proceeds.
//
// Slot s is the byte region where piece s lies. slot_to_piece and piece_to_slot are kept
// inverse to each other; kNoSlot marks an empty slot or a piece without one. The maps change
// on the disk thread (allocation inside a write job) and on the network thread during a
// recheck, when no other job of the torrent runs.
#include <algorithm>

#include "file_io.h"
#include "platform/error.h"

namespace ke {

using namespace storage_detail;

namespace {

// Largest piece count the 16-bit maps can describe (0xFFFF marks empty).
constexpr uint32_t kMaxCompactPieces = 0xFFFF;

// Copies a piece's bytes from one slot to another at physical positions and updates both
// maps. Bytes the source slot does not hold yet are copied as zeros: they belong to blocks
// that are still to be received, and those will be written to the new slot.
int move_piece(FileStorage& st, uint32_t piece, uint32_t from, uint32_t to) {
  const uint32_t size = piece_size(st, piece);
  const uint64_t src = uint64_t(from) * st.piece_length;
  const uint64_t dst = uint64_t(to) * st.piece_length;
  uint8_t* tmp = scratch();
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min(size - done, kScratchSize);
    int err = storage_io(st, tmp, src + done, n, kIoReadLenient);
    if (err == 0) err = storage_io(st, tmp, dst + done, n, kIoWrite);
    if (err != 0) return err;
    done += n;
  }
  st.slot_to_piece[from] = kNoSlot;
  st.slot_to_piece[to] = uint16_t(piece);
  st.piece_to_slot[piece] = uint16_t(to);
  return 0;
}

void give_slot(FileStorage& st, uint32_t piece, uint32_t slot) {
  st.piece_to_slot[piece] = uint16_t(slot);
  st.slot_to_piece[slot] = uint16_t(piece);
}

// The first empty slot from `from` on. Allocation relies on every slot below alloc_hint
// being taken: it fills the slot it finds, and whatever else empties a slot (a recheck, a
// failed move) lowers the hint to it. A hint past every empty slot starts over from 0.
int first_free_slot(FileStorage& st, uint32_t from, uint32_t* slot) {
  const uint32_t n = st.num_pieces;
  uint32_t r = from;
  while (r < n && st.slot_to_piece[r] != kNoSlot) ++r;
  if (r >= n) {
    r = 0;
    while (r < n && st.slot_to_piece[r] != kNoSlot) ++r;
    if (r >= n) return kErrInvalidData;
  }
  *slot = r;
  return 0;
}

// Finds a slot for piece x, which has none, moving pieces home on the way.
int allocate_inner(FileStorage& st, uint32_t x) {
  uint32_t r = 0;
  int err = first_free_slot(st, st.alloc_hint, &r);
  if (err != 0) return err;
  st.alloc_hint = r;
  const uint32_t n = st.num_pieces;
  for (uint32_t rounds = 0; rounds <= n; ++rounds) {
    // Home-coming: while piece r lies elsewhere, bring it into its own (empty) slot r.
    for (uint32_t guard = 0; st.piece_to_slot[r] != kNoSlot; ++guard) {
      if (guard > n) return kErrInvalidData;
      const uint32_t a = st.piece_to_slot[r];
      if ((err = move_piece(st, r, a, r)) != 0) return err;
      r = a;
    }
    if (x >= r) {
      give_slot(st, x, r);
      return 0;
    }
    // While the hint is kept (see first_free_slot) slot x holds a piece here; should it
    // not, x takes it rather than the walk below running off the map.
    if (st.slot_to_piece[x] == kNoSlot) {
      give_slot(st, x, x);
      return 0;
    }
    // Slot x is taken. Follow the pieces from slot x to their own slots until one whose
    // own slot is empty; move that piece into r and carry on with the slot it left.
    uint32_t a = x;
    uint32_t y = st.slot_to_piece[a];
    for (uint32_t guard = 0; st.slot_to_piece[y] != kNoSlot; ++guard) {
      if (guard > n) return kErrInvalidData;
      a = y;
      y = st.slot_to_piece[a];
    }
    if ((err = move_piece(st, y, a, r)) != 0) return err;
    r = a;
  }
  return kErrInvalidData;
}

int allocate_slot(FileStorage& st, uint32_t piece) {
  const int err = allocate_inner(st, piece);
  if (err != 0) st.alloc_hint = 0;
  return err;
}

void reset_maps(FileStorage& st, uint16_t (*value)(uint32_t)) {
  st.slot_to_piece.resize(st.num_pieces);
  st.piece_to_slot.resize(st.num_pieces);
  for (uint32_t i = 0; i < st.num_pieces; ++i) st.slot_to_piece[i] = st.piece_to_slot[i] = value(i);
  st.alloc_hint = 0;
}

}  // namespace

bool compact_init_empty(FileStorage& st) {
  if (st.num_pieces == 0 || st.num_pieces > kMaxCompactPieces) return false;
  reset_maps(st, [](uint32_t) { return kNoSlot; });
  return true;
}

bool compact_init_identity(FileStorage& st) {
  if (st.num_pieces == 0 || st.num_pieces > kMaxCompactPieces) return false;
  reset_maps(st, [](uint32_t i) { return uint16_t(i); });
  return true;
}

void compact_clear(FileStorage& st) {
  st.slot_to_piece.clear();
  st.slot_to_piece.shrink_to_fit();
  st.piece_to_slot.clear();
  st.piece_to_slot.shrink_to_fit();
  st.alloc_hint = 0;
}

bool load_slot_map(FileStorage& st, const void* bytes, size_t length) {
  const uint32_t n = st.num_pieces;
  if (n == 0 || n > kMaxCompactPieces || length != size_t(n) * 2) {
    compact_clear(st);
    return false;
  }
  (void)compact_init_empty(st);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t s = 0; s < n; ++s) {
    const uint16_t piece = uint16_t(p[2 * s] | p[2 * s + 1] << 8);
    if (piece == kNoSlot) continue;
    if (piece >= n || st.piece_to_slot[piece] != kNoSlot) {
      compact_clear(st);
      return false;
    }
    give_slot(st, piece, s);
  }
  return true;
}

std::string save_slot_map(const FileStorage& st) {
  std::string out;
  out.reserve(st.slot_to_piece.size() * 2);
  for (uint16_t v : st.slot_to_piece) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
  }
  return out;
}

int map_and_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length, IoMode mode) {
  if (mode == kIoRecheck || !uses_compact(st) || st.piece_length == 0)
    return storage_io(st, buffer, offset, length, mode);
  auto* out = static_cast<uint8_t*>(buffer);
  const bool hashing = mode == kIoHash;
  while (length > 0) {
    const uint32_t piece = uint32_t(offset / st.piece_length);
    if (piece >= st.num_pieces) return kErrInvalidParameter;
    const uint64_t piece_end = uint64_t(piece) * st.piece_length + piece_size(st, piece);
    const uint32_t n = uint32_t(std::min<uint64_t>(length, piece_end - offset));
    if (st.piece_to_slot[piece] == kNoSlot) {
      if (mode != kIoWrite) return kErrNotFound;
      const int err = allocate_slot(st, piece);
      if (err != 0) return err;
    }
    const uint32_t slot = st.piece_to_slot[piece];
    const uint64_t physical = offset - uint64_t(piece) * st.piece_length +
                              uint64_t(slot) * st.piece_length;
    const int err = storage_io(st, hashing ? buffer : out, physical, n, mode);
    if (err != 0) return err;
    if (!hashing) out += n;
    offset += n;
    length -= n;
  }
  return 0;
}

}  // namespace ke
