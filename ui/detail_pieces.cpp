/*
 * Turns one PartialSnapshot into the Pieces page's cells: the text of each column, a three-way
 * order for sorting and a block's colour from its state bits. compare_pieces is what a column sort
 * calls, and kPieceColumns is the ColumnDef table that the list_layout functions take for this
 * page.
 */
#include "ui/detail_pieces.h"

#include "session/piece_state.h"
#include "ui/detail_text.h"

namespace ke {

std::u16string piece_cell_text(const PartialSnapshot& p, int column) {
  switch (column) {
    case kPieceIndex:
      return number_text(p.piece);
    case kPieceSize:
      return size_cell(p.size, true);
    case kPieceBlockCount:
      return number_text(int64_t(p.blocks.size()));
    case kPieceCompleted:
      return number_text(p.received);
    case kPieceAvailability:
      return number_text(p.availability);
    // The Blocks column is drawn as a bar, so it has no text, and neither does any unknown column.
    default:
      return {};
  }
}

int compare_pieces(const PartialSnapshot& a, const PartialSnapshot& b, int column) {
  int c = 0;
  switch (column) {
    case kPieceSize:
      c = three_way(a.size, b.size);
      break;
    case kPieceBlockCount:
      c = three_way(a.blocks.size(), b.blocks.size());
      break;
    case kPieceCompleted:
      c = three_way(a.received, b.received);
      break;
    case kPieceAvailability:
      c = three_way(a.availability, b.availability);
      break;
    default:
      break;
  }
  // Index, Blocks and unknown columns leave c at 0, so they order by piece index alone. Example:
  // two pieces of equal size sorted by Size compare as pieces 7 and 3, giving 1.
  return c ? c : three_way(a.piece, b.piece);
}

uint32_t block_colour(uint8_t state) {
  // Bits are tested from the furthest state to the least, so a block flagged both received and
  // written shows as stored.
  if (state & kBlockWritten) return kBlockStored;
  if (state & kBlockReceived) return kBlockArrived;
  if (state & kBlockEndgame) return kBlockAskedMany;
  if (state & kBlockRequested) return kBlockAsked;
  return kBlockFree;
}

// One entry per PieceColumn in enum order: title string number, default width, shown. The
// 300-pixel entry is the fourth, the Blocks bar.
const ColumnDef kPieceColumns[kPieceColumnCount] = {
    {450, 50, true}, {451, 70, true}, {449, 70, true}, {447, 300, true}, {448, 70, true},
    {446, 70, true},
};

}  // namespace ke
