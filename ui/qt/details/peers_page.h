// The Peers page: one row per connection of the torrent whose handshake has completed,
// and its menu (add a peer, copy the known peers, log traffic, resolve addresses).
// GUI thread.
#pragma once

#include <vector>

#include "ui/qt/details/detail_page.h"

namespace ke {

class ListView;

class PeersPage : public DetailPage {
 public:
  explicit PeersPage(QWidget* parent = nullptr);
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;
  void store_layout() override;

  // Runs a command of the page's menu (a PeerCommand) on the torrent shown.
  void run_command(int command);
  [[nodiscard]] ListView* list() const { return list_; }
  [[nodiscard]] const std::vector<PeerSnapshot>& rows() const { return rows_; }

 private:
  void show_menu(const QPoint& pos);

  ListView* list_ = nullptr;
  std::optional<TorrentId> torrent_;
  std::vector<PeerSnapshot> rows_;
};

}  // namespace ke
