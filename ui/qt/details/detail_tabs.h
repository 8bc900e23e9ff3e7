// The tab control below the torrent list: General, Peers, Pieces, Files, Speed and Logger
// (the items of the tab names' text), and the embedded tracker's page as a seventh tab
// when a translation names one. A page is made the first time its tab is chosen and kept
// afterwards; only the visible page refreshes. The speed history is fed once a second
// whether or not its page is shown. GUI thread.
#pragma once

#include <QTabWidget>
#include <optional>
#include <vector>

#include "session/engine_api.h"
#include "ui/detail_speed.h"

namespace ke {

class DetailPage;
class Timer;

enum DetailTab : int {
  kTabGeneral,
  kTabPeers,
  kTabPieces,
  kTabFiles,
  kTabSpeed,
  kTabLogger,
  kTabTracker,
};

class DetailTabs : public QTabWidget {
  Q_OBJECT

 public:
  explicit DetailTabs(QWidget* parent = nullptr);

  // The torrent the pages show (none: empty pages); the visible page refreshes at once.
  void set_torrent(const std::optional<TorrentId>& torrent);
  [[nodiscard]] const std::optional<TorrentId>& torrent() const { return torrent_; }
  // Refreshes the visible page from the engine.
  void refresh();
  // Writes the lists' layouts back into their settings (before settings are saved).
  void store_layouts();

  // The page at a tab, or null while it has not been made.
  [[nodiscard]] DetailPage* page(int index) const;
  [[nodiscard]] SpeedHistory& speed_history() { return speed_; }

 private:
  DetailPage* make_page(int index);
  void tab_shown(int index);

  std::optional<TorrentId> torrent_;
  std::vector<DetailPage*> pages_;
  SpeedHistory speed_;
  Timer* speed_timer_ = nullptr;
};

}  // namespace ke
