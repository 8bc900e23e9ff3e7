// The Pieces page without Qt: one row per piece being downloaded (PartialSnapshot,
// session/engine_api.h), the text and order of each column and the colour of each block
// in the Blocks bar (0xRRGGBB). GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include "session/engine_api.h"
#include "ui/list_layout.h"

namespace ke {

enum PieceColumn : int {
  kPieceIndex,
  kPieceSize,
  kPieceBlockCount,
  kPieceBlocks,  // drawn: a bar of the blocks
  kPieceCompleted,
  kPieceAvailability,
  kPieceColumnCount
};

[[nodiscard]] std::u16string piece_cell_text(const PartialSnapshot& p, int column);
// Size, # of Blocks, Completed and Availability order by their value; every column, and
// every tie, then by piece index.
[[nodiscard]] int compare_pieces(const PartialSnapshot& a, const PartialSnapshot& b, int column);

inline constexpr uint32_t kBlockFree = 0xFFFFFF;       // not requested
inline constexpr uint32_t kBlockAsked = 0xC0FFC0;      // requested
inline constexpr uint32_t kBlockAskedMany = 0xC0C0FF;  // requested from several (endgame)
inline constexpr uint32_t kBlockArrived = 0x6060FF;    // received, not yet on disk
inline constexpr uint32_t kBlockStored = 0x0000FF;     // on disk
// The colour of a block by its kBlock* bits (session/piece_state.h).
[[nodiscard]] uint32_t block_colour(uint8_t state);

extern const ColumnDef kPieceColumns[kPieceColumnCount];

}  // namespace ke
