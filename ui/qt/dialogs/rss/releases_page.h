// The RSS dialog's "Releases" page.
//
// GUI thread, like the RSS state: each page edits the state it is given directly (the
// state belongs to the program; the dialog saves it when it closes) and rebuilds its
// controls from it in refresh(), which the dialog calls whenever the page is shown
// (pages are made on first show, after which the dialog sets their texts).
#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rss/rss.h"
#include "ui/rss_dialog_model.h"

class QComboBox;
class QPushButton;

namespace ke {

class ListView;

// "Releases": the items of one feed or of all, "Update Now", and the row menu with "&Open"
// and "&Add to favorites".
class RssReleasesPage : public QWidget {
  Q_OBJECT

 public:
  // Makes the controls; `controls` receives them in creation order for the page\'s texts.
  RssReleasesPage(RssState& rss, std::vector<QWidget*>& controls);
  ~RssReleasesPage() override;
  void refresh();
  // Rebuilds the rows when the feeds' items changed since the last look.
  void refresh_if_changed();

  ListView* list() const { return list_; }
  QComboBox* feed_selector() const { return feed_; }
  const std::vector<RssReleaseRow>& rows() const { return rows_; }
  // The row menu's commands over the selected rows.
  void open_selected();
  void add_selected_to_favorites();

 signals:
  // New filters were made; `index` is the last of them.
  void favorites_added(ptrdiff_t index);

 private:
  void fill_rows();
  void row_menu(const QPoint& at);
  [[nodiscard]] std::vector<const RssReleaseRow*> selected() const;

  RssState& rss_;
  QComboBox* feed_ = nullptr;
  QPushButton* update_ = nullptr;
  ListView* list_ = nullptr;
  std::vector<RssReleaseRow> rows_;
  uint32_t generation_ = 0;
};

}  // namespace ke
