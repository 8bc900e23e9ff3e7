// The Logger page: the program's log, one line a row, newest at the bottom. New lines
// come from any thread through the logger's notification, which reaches this page as a
// queued call on the GUI thread; the view follows them only when it showed the last line.
// GUI thread.
#pragma once

#include "ui/qt/details/detail_page.h"

namespace ke {

class ListView;

class LoggerPage : public DetailPage {
 public:
  explicit LoggerPage(QWidget* parent = nullptr);
  ~LoggerPage() override;
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;

  // Takes the logger's line count now (after a notification).
  void lines_changed();
  // Runs a command of the page's menu (a LoggerCommand).
  void run_command(int command);
  [[nodiscard]] ListView* list() const { return list_; }

 private:
  void show_menu(const QPoint& pos);

  ListView* list_ = nullptr;
  size_t count_ = 0;
};

}  // namespace ke
