// The RSS dialog's "History" page.
//
// GUI thread, like the RSS state: each page edits the state it is given directly (the
// state belongs to the program; the dialog saves it when it closes) and rebuilds its
// controls from it in refresh(), which the dialog calls whenever the page is shown
// (pages are made on first show, after which the dialog sets their texts).
#pragma once

#include <QWidget>
#include <vector>

#include "rss/rss.h"

class QPushButton;
class QTreeWidget;

namespace ke {

// "History": the downloaded titles with their dates, "&Delete" and "D&elete All".
class RssHistoryPage : public QWidget {
  Q_OBJECT

 public:
  // Makes the controls; `controls` receives them in creation order for the page\'s texts.
  RssHistoryPage(RssState& rss, std::vector<QWidget*>& controls);
  void refresh();
  QTreeWidget* list() const { return list_; }
  QPushButton* delete_all_button() const { return delete_all_; }

 private:
  void delete_entry();
  void delete_all();

  RssState& rss_;
  QTreeWidget* list_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* delete_all_ = nullptr;
};

}  // namespace ke
