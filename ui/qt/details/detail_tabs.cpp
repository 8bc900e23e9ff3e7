/*
 * Builds the detail tabs from the translated tab names, capped at seven, each with an empty holder
 * widget. A page is made when its tab is first shown and is added to that holder's layout. It then
 * stays in pages_ and is refreshed with torrent_ whenever it is current. A one-second timer drains
 * the speed history every tick and refreshes the Speed page only while it is the current tab.
 */
#include "ui/qt/details/detail_tabs.h"

#include <QVBoxLayout>

#include "ui/qt/details/files_page.h"
#include "ui/qt/details/general_page.h"
#include "ui/qt/details/logger_page.h"
#include "ui/qt/details/peers_page.h"
#include "ui/qt/details/pieces_page.h"
#include "ui/qt/details/speed_page.h"
#include "ui/qt/details/tracker_page.h"
#include "ui/qt/toolkit/timer.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kTabNames = 416;
constexpr int kMaxTabs = 7;
constexpr int kSpeedSampleMs = 1000;

}  // namespace

DetailTabs::DetailTabs(QWidget* parent) : QTabWidget(parent) {
  const QStringList names = ui_items(kTabNames);
  // Extra names are ignored. With six names the tracker tab is not made, so later indexes never
  // reach make_page.
  const int tabs = std::min<int>(int(names.size()), kMaxTabs);
  pages_.assign(size_t(tabs), nullptr);
  for (int i = 0; i < tabs; ++i) {
    // A holder per tab: the page itself is made when the tab is first chosen.
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    addTab(holder, names[i]);
  }
  // Connected after the tabs are added, so adding the first tab does not create a page. The
  // explicit tab_shown below builds the initially visible one.
  connect(this, &QTabWidget::currentChanged, this, &DetailTabs::tab_shown);
  speed_timer_ = new Timer(this, [this] {
    // Drained on every tick whether or not the Speed page exists, so the history keeps running
    // while it is hidden.
    speed_.drain();
    if (currentIndex() == kTabSpeed && pages_.size() > kTabSpeed && pages_[kTabSpeed])
      pages_[kTabSpeed]->set_torrent_and_refresh(torrent_);
    return true;
  });
  speed_timer_->start(kSpeedSampleMs);
  if (tabs > 0) tab_shown(currentIndex());
}

DetailPage* DetailTabs::page(int index) const {
  return index >= 0 && size_t(index) < pages_.size() ? pages_[size_t(index)] : nullptr;
}

DetailPage* DetailTabs::make_page(int index) {
  switch (index) {
    case kTabGeneral:
      return new GeneralPage;
    case kTabPeers:
      return new PeersPage;
    case kTabPieces:
      return new PiecesPage;
    case kTabFiles:
      return new FilesPage;
    case kTabSpeed:
      return new SpeedPage(speed_);
    case kTabLogger:
      return new LoggerPage;
    default:
      // With at most seven tabs, the only index left is kTabTracker.
      return new TrackerPage;
  }
}

void DetailTabs::tab_shown(int index) {
  if (index < 0 || size_t(index) >= pages_.size()) return;
  // A reference into pages_, so the new page is recorded for later calls.
  DetailPage*& p = pages_[size_t(index)];
  if (!p) {
    p = make_page(index);
    // The holder's layout, made in the constructor, takes the page and sizes it to the tab.
    widget(index)->layout()->addWidget(p);
  }
  p->set_torrent_and_refresh(torrent_);
}

void DetailTabs::set_torrent(const std::optional<TorrentId>& torrent) {
  torrent_ = torrent;
  refresh();
}

void DetailTabs::refresh() {
  // page() gives null for -1 (no tabs) and for tabs never shown, so nothing runs then.
  if (DetailPage* p = page(currentIndex())) p->set_torrent_and_refresh(torrent_);
}

void DetailTabs::store_layouts() {
  // Pages never made are skipped; their layout settings stay as loaded.
  for (DetailPage* p : pages_)
    if (p) p->store_layout();
}

}  // namespace ke
