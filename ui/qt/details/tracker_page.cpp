/*
 * Lists every swarm the embedded tracker knows, taken from engine_tracker_swarms on each refresh
 * whatever torrent is passed. The rows keep the tracker's order, and the header cannot sort them.
 * The column widths are kept in g_settings.lv_tracker.
 */
#include "ui/qt/details/tracker_page.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <cstring>

#include "session/settings.h"
#include "ui/detail_tracker.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

TrackerPage::TrackerPage(QWidget* parent) : DetailPage(parent) {
  ListDescriptor d;
  d.columns = kSwarmColumns;
  d.layout = &g_settings.lv_tracker;
  d.handle = [this](size_t r) {
    uint64_t h = 0;
    // The handle is the first 8 bytes of the info hash in host byte order. memcpy avoids any
    // alignment requirement.
    std::memcpy(&h, rows_[r].info_hash.data(), sizeof h);
    return h;
  };
  // Not sortable: the rows stay in the tracker's order.
  d.compare = [](size_t, size_t, int) { return 0; };
  d.cell_text = [this](size_t r, int column) {
    return to_qstring(swarm_cell_text(rows_[r], column));
  };
  // Every column except column 0 is right-aligned.
  d.right_aligned = ~1u;
  list_ = new ListView(std::move(d), this);
  // Header clicks are disabled and no sort indicator is shown, matching the comparison that never
  // orders rows.
  list_->header()->setSectionsClickable(false);
  list_->header()->setSortIndicatorShown(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

void TrackerPage::set_torrent_and_refresh(const std::optional<TorrentId>&) {
  rows_ = engine_tracker_swarms();
  list_->set_rows(rows_.size());
}

void TrackerPage::store_layout() {
  list_->store_layout();
}

}  // namespace ke
