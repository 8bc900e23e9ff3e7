// The RSS dialog's "Feeds" page.
//
// GUI thread, like the RSS state: each page edits the state it is given directly (the
// state belongs to the program; the dialog saves it when it closes) and rebuilds its
// controls from it in refresh(), which the dialog calls whenever the page is shown.
#pragma once

#include <QWidget>

#include "rss/rss.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ke {

// "Feeds": the feed lines with their enabled boxes, "&Add" and "&Delete".
class RssFeedsPage : public QWidget {
  Q_OBJECT

 public:
  RssFeedsPage(RssState& rss, QWidget* parent);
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
