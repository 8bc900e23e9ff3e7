// The main view: the toolbar with the web-search box, the torrent list and, below a movable
// split line, the detail tabs.
//
// GUI thread.
#pragma once

#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace ke {

class DetailTabs;
class TorrentList;

class MainView : public QWidget {
  Q_OBJECT

 public:
  // `images`: the toolbar images in strip order (the search button's last).
  MainView(const std::vector<QIcon>& images, QWidget* parent = nullptr);

  // show_toolbar, show_details, search_list and the split distance applied.
  void relayout();
  // Redraws the list and the visible detail page.
  void refresh();
  // Writes the column layouts of the list and the detail pages into their settings.
  void store_layouts();
  // The search box's text opened with the selected engine.
  void web_search();

  [[nodiscard]] QToolBar* toolbar() { return toolbar_; }
  [[nodiscard]] QLineEdit* search_box() { return search_; }
  [[nodiscard]] QToolButton* search_button() { return search_button_; }
  [[nodiscard]] QSplitter* splitter() { return splitter_; }
  [[nodiscard]] QWidget* list_area() { return list_; }
  [[nodiscard]] QWidget* details_area() { return details_; }
  [[nodiscard]] TorrentList* torrent_list() { return torrent_list_; }
  [[nodiscard]] DetailTabs* detail_tabs() { return detail_tabs_; }

 signals:
  void command(int command);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void fill_search_menu();
  void apply_split();

  QToolBar* toolbar_;
  QToolBar* search_bar_;
  QToolButton* search_button_;
  QLineEdit* search_;
  QSplitter* splitter_;
  QWidget* list_;
  QWidget* details_;
  TorrentList* torrent_list_;
  DetailTabs* detail_tabs_;
  bool placing_ = false;
};

}  // namespace ke
