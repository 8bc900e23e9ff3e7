// Saved compact-allocation slot maps from arbitrary bytes. The first two bytes give the
// piece count; the rest is the map as resume data stores it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/file_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ke::FileStorage st;
  st.num_pieces = uint32_t(data[0] | (data[1] << 8)) % 4096 + 1;
  st.piece_length = 16384;
  const uint8_t* map = data + 2;
  size_t length = size - 2;
  if (!ke::load_slot_map(st, map, length)) {
    // A refused map leaves the storage without compact allocation.
    if (ke::uses_compact(st) || !st.piece_to_slot.empty()) std::abort();
    return 0;
  }
  // An accepted map saves back to the same bytes, and both maps are each other's inverse.
  if (ke::save_slot_map(st) != std::string(reinterpret_cast<const char*>(map), length))
    std::abort();
  if (st.slot_to_piece.size() != st.num_pieces || st.piece_to_slot.size() != st.num_pieces)
    std::abort();
  for (uint32_t slot = 0; slot < st.num_pieces; ++slot) {
    uint16_t piece = st.slot_to_piece[slot];
    if (piece == ke::kNoSlot) continue;
    if (piece >= st.num_pieces || st.piece_to_slot[piece] != slot) std::abort();
  }
  for (uint32_t piece = 0; piece < st.num_pieces; ++piece) {
    uint16_t slot = st.piece_to_slot[piece];
    if (slot != ke::kNoSlot && st.slot_to_piece[slot] != piece) std::abort();
  }
  return 0;
}
