// The Speed page: the graph of the global upload and download rates of the last two
// minutes, from the history the tab control keeps. GUI thread.
#pragma once

#include "ui/detail_speed.h"
#include "ui/qt/details/detail_page.h"

namespace ke {

class PaintedBox;

class SpeedPage : public DetailPage {
 public:
  SpeedPage(const SpeedHistory& history, QWidget* parent = nullptr);
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;

 private:
  void paint(QPainter& painter, const QRect& rect);

  const SpeedHistory& history_;
  PaintedBox* box_ = nullptr;
};

}  // namespace ke
