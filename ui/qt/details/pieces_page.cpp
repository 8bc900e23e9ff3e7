/*
 * Lists the shown torrent's pieces that are still being downloaded, as returned by
 * engine_partials, in a ListView whose callbacks index rows_. The block column is owner-drawn:
 * each block's state becomes a colour, and the colours are painted as a bar. The layout is kept in
 * g_settings.lv_piece.
 */
#include "ui/qt/details/pieces_page.h"

#include <QPainter>
#include <QVBoxLayout>

#include "session/settings.h"
#include "ui/detail_pieces.h"
#include "ui/qt/details/bar_paint.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

PiecesPage::PiecesPage(QWidget* parent) : DetailPage(parent) {
  ListDescriptor d;
  d.columns = kPieceColumns;
  d.layout = &g_settings.lv_piece;
  // The piece index serves as the row's handle.
  d.handle = [this](size_t r) { return uint64_t(rows_[r].piece); };
  d.compare = [this](size_t a, size_t b, int column) {
    return compare_pieces(rows_[a], rows_[b], column);
  };
  d.cell_text = [this](size_t r, int column) {
    return to_qstring(piece_cell_text(rows_[r], column));
  };
  // Only the block column goes through the paint callback. The others show cell_text.
  d.owner_drawn = 1u << kPieceBlocks;
  d.paint = [this](QPainter* p, const QStyleOptionViewItem& option, size_t r, int) {
    // The colours are rebuilt on every paint from the row's current block states.
    std::vector<uint32_t> colours;
    colours.reserve(rows_[r].blocks.size());
    for (uint8_t state : rows_[r].blocks) colours.push_back(block_colour(state));
    // A 2-pixel inset keeps the bar clear of the cell's edges.
    paint_bar(*p, option.rect.adjusted(2, 2, -2, -2), colours);
  };
  d.right_aligned = (1u << kPieceIndex) | (1u << kPieceSize) | (1u << kPieceBlockCount) |
                    (1u << kPieceCompleted) | (1u << kPieceAvailability);
  list_ = new ListView(std::move(d), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

void PiecesPage::set_torrent_and_refresh(const std::optional<TorrentId>& torrent) {
  // With no torrent or a failed query, the list shows no rows.
  if (!torrent || !engine_partials(*torrent, &rows_)) rows_.clear();
  list_->set_rows(rows_.size());
}

void PiecesPage::store_layout() {
  list_->store_layout();
}

}  // namespace ke
