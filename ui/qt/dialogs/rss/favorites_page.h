// The RSS dialog's "Favorites" page.
//
// GUI thread, like the RSS state: each page edits the state it is given directly (the
// state belongs to the program; the dialog saves it when it closes) and rebuilds its
// controls from it in refresh(), which the dialog calls whenever the page is shown
// (pages are made on first show, after which the dialog sets their texts).
#pragma once

#include <QWidget>
#include <cstddef>
#include <vector>

#include "rss/rss.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ke {

// "Favorites": the filters with their enabled boxes and the settings of the selected one.
// Every change of a setting is stored at once.
class RssFavoritesPage : public QWidget {
  Q_OBJECT

 public:
  // Makes the controls; `controls` receives them in creation order for the page\'s texts.
  RssFavoritesPage(RssState& rss, std::vector<QWidget*>& controls);
  // Once the page has its texts: sizes that follow them.
  void init();
  void refresh();
  // Selects filter `index` and starts editing its name.
  void edit_filter(ptrdiff_t index);

  QListWidget* list() const { return list_; }
  QPushButton* delete_button() const { return delete_; }
  QLineEdit* episode_box() const { return episode_; }
  QPushButton* quality_button() const { return quality_; }
  QComboBox* feed_list() const { return feed_; }
  QCheckBox* prefix_box() const { return prefix_; }

 private:
  void add_filter();
  void delete_filter();
  void item_changed(QListWidgetItem* item);
  void selection_changed();
  void choose_quality();
  void store();
  void show_episode_validity();
  [[nodiscard]] RssFilter* current();

  RssState& rss_;
  QListWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  QWidget* settings_ = nullptr;
  QLineEdit* directory_ = nullptr;
  QPushButton* browse_ = nullptr;
  QComboBox* feed_ = nullptr;
  QPushButton* quality_ = nullptr;
  QCheckBox* episode_on_ = nullptr;
  QLineEdit* episode_ = nullptr;
  QCheckBox* prefix_ = nullptr;
  QComboBox* label_ = nullptr;
  bool filling_ = false;  // controls are being filled from a filter: store nothing
};

}  // namespace ke
