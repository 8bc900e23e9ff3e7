// The RSS dialog's "Feeds" page.
//
// GUI thread, like the RSS state: each page edits the state it is given directly (the
// state belongs to the program; the dialog saves it when it closes) and rebuilds its
// controls from it in refresh(), which the dialog calls whenever the page is shown
// (pages are made on first show, after which the dialog sets their texts).
#pragma once

#include <QWidget>
#include <vector>

#include "rss/rss.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ke {

// "Feeds": the feed lines with their enabled boxes, "&Add" and "&Delete".
class RssFeedsPage : public QWidget {
  Q_OBJECT

 public:
  // Makes the controls; `controls` receives them in creation order for the page\'s texts.
  RssFeedsPage(RssState& rss, std::vector<QWidget*>& controls);
  void refresh();
  QListWidget* list() const { return list_; }
  QPushButton* delete_button() const { return delete_; }

 private:
  void add_feed();
  void delete_feed();
  void item_changed(QListWidgetItem* item);

  RssState& rss_;
  QListWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  bool filling_ = false;
};

}  // namespace ke
