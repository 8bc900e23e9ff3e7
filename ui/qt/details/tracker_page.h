// The embedded tracker's page: one row per swarm it knows. It shows every swarm whatever
// torrent is selected. GUI thread.
#pragma once

#include <vector>

#include "ui/qt/details/detail_page.h"

namespace ke {

class ListView;

class TrackerPage : public DetailPage {
 public:
  explicit TrackerPage(QWidget* parent = nullptr);
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;
  void store_layout() override;
  [[nodiscard]] ListView* list() const { return list_; }

 private:
  ListView* list_ = nullptr;
  std::vector<SwarmRow> rows_;
};

}  // namespace ke
