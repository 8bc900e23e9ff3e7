// The RSS dialog's "History" page.
//
// GUI thread, like the RSS state: each page edits the state it is given directly (the
// state belongs to the program; the dialog saves it when it closes) and rebuilds its
// controls from it in refresh(), which the dialog calls whenever the page is shown.
#pragma once

#include <QWidget>

#include "rss/rss.h"

class QPushButton;
class QTreeWidget;

namespace ke {

// "History": the downloaded titles with their dates, "&Delete" and "D&elete All".
class RssHistoryPage : public QWidget {
  Q_OBJECT

 public:
  RssHistoryPage(RssState& rss, QWidget* parent);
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
