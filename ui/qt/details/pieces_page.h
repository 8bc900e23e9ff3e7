// The Pieces page: one row per piece being downloaded, with a bar of its blocks.
// GUI thread.
#pragma once

#include <vector>

#include "ui/qt/details/detail_page.h"

namespace ke {

class ListView;

class PiecesPage : public DetailPage {
 public:
  explicit PiecesPage(QWidget* parent = nullptr);
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;
  void store_layout() override;
  [[nodiscard]] ListView* list() const { return list_; }
  [[nodiscard]] const std::vector<PartialSnapshot>& rows() const { return rows_; }

 private:
  ListView* list_ = nullptr;
  std::vector<PartialSnapshot> rows_;
};

}  // namespace ke
