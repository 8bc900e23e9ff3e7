// "RSS Reader": the RSS downloader's dialog. Four tabbed pages (feeds, favorites, history,
// releases) over the program's RSS state, each made when its tab is first chosen, a status
// line with the fetch schedule, and "&Close". The state is saved to rss.dat when the
// dialog closes.
//
// GUI thread: the state belongs to the program and is only touched on this thread; the
// fetch schedule keeps running (the user-interface tick) while the dialog is open.
#pragma once

#include "rss/rss.h"
#include "ui/qt/toolkit/dialog.h"

class QLabel;
class QPushButton;
class QTabBar;

namespace ke {

class PageContainer;
class RssFeedsPage;
class RssFavoritesPage;
class RssHistoryPage;
class RssReleasesPage;
class Timer;

// Runs the dialog modally over `owner` (the top of the modal stack when null).
void show_rss_dialog(QWidget* owner, RssState& rss);

class RssDialog : public Dialog {
  Q_OBJECT

 public:
  // Tab indices.
  enum Page : int { kFeeds = 0, kFavorites, kHistory, kReleases };

  RssDialog(QWidget* owner, RssState& rss);
  ~RssDialog() override;

  // Choosing a tab shows its page.
  QTabBar* tabs() const { return tabs_; }
  QLabel* status_line() const { return status_; }
  // A page, or null while its tab was never chosen.
  RssFeedsPage* feeds() const { return feeds_; }
  RssFavoritesPage* favorites() const { return favorites_; }
  RssHistoryPage* history() const { return history_; }
  RssReleasesPage* releases() const { return releases_; }

 public slots:
  // Every way of closing ends here: the releases list's layout and the state are saved.
  void done(int result) override;

 private:
  void page_shown(int index);
  bool tick();

  RssState& rss_;
  QTabBar* tabs_ = nullptr;
  PageContainer* container_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* status_ = nullptr;
  RssFeedsPage* feeds_ = nullptr;
  RssFavoritesPage* favorites_ = nullptr;
  RssHistoryPage* history_ = nullptr;
  RssReleasesPage* releases_ = nullptr;
  Timer* timer_ = nullptr;
};

}  // namespace ke
