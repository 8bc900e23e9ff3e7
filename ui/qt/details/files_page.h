// The Files page: one row per file with a bar of its pieces, and its menu (open the
// files, set their priority). GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/qt/details/detail_page.h"

namespace ke {

class ListView;

class FilesPage : public DetailPage {
 public:
  explicit FilesPage(QWidget* parent = nullptr);
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;
  void store_layout() override;

  // Runs a command of the page's menu (a FileCommand) on the selected files.
  void run_command(int command);
  // How "&Open" opens a file (the desktop's handler unless replaced); false: it failed.
  void set_opener(std::function<bool(const std::u16string&)> opener) {
    opener_ = std::move(opener);
  }
  [[nodiscard]] ListView* list() const { return list_; }
  [[nodiscard]] const std::vector<FileDetail>& rows() const { return rows_; }

 private:
  void show_menu(const QPoint& pos);
  void open_selected();

  ListView* list_ = nullptr;
  std::optional<TorrentId> torrent_;
  std::vector<FileDetail> rows_;
  std::function<bool(const std::u16string&)> opener_;
};

}  // namespace ke
