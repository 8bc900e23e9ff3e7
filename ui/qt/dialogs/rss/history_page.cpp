// The RSS dialog's "History" page: what the downloader fetched, newest entries as added.
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/ui_strings.h"
#include "ui/qt/dialogs/rss/history_page.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/rss_dialog_model.h"

namespace ke {

// The controls are created in the same order they are handed back, so list, delete, delete-all is
// the order their texts are matched to.
RssHistoryPage::RssHistoryPage(RssState& rss, std::vector<QWidget*>& controls) : rss_(rss) {
  list_ = new QTreeWidget(this);
  delete_ = new QPushButton(this);
  delete_all_ = new QPushButton(this);
  controls = {list_, delete_, delete_all_};

  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHeaderLabels({ui_qstring(457), ui_qstring(453)});
  // The name column gets a fixed 300 pixels to start with.
  list_->header()->resizeSection(0, 300);
  // The date takes the rest, so that its whole text shows.
  list_->header()->setStretchLastSection(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(delete_);
  buttons->addWidget(delete_all_);
  auto* page = new QVBoxLayout(this);
  page->addWidget(list_, 1);
  page->addLayout(buttons);

  connect(delete_, &QPushButton::clicked, this, &RssHistoryPage::delete_entry);
  connect(delete_all_, &QPushButton::clicked, this, &RssHistoryPage::delete_all);
}

void RssHistoryPage::refresh() {
  // The selected row number is taken before clear() so the same position can be selected again
  // after the rebuild; if the list shrank past it (row 4 of 5 deleted leaves 4 entries, and 4 is
  // not below 4), nothing is selected.
  const int row = list_->currentIndex().row();
  list_->clear();
  for (const RssHistoryEntry& h : rss_.history) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, to_qstring(h.name));
    item->setText(1, to_qstring(rss_date_cell(h.timestamp)));
  }
  if (row >= 0 && row < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(row));
}

void RssHistoryPage::delete_entry() {
  const int row = list_->currentIndex().row();
  // The row is -1 with nothing selected; list rows match rss_.history indices one to one because
  // refresh() adds them in that order.
  if (row < 0 || size_t(row) >= rss_.history.size()) return;
  rss_delete_history(rss_, size_t(row));
  refresh();
}

void RssHistoryPage::delete_all() {
  // Clearing everything asks first, with Cancel as the default button; any answer but OK leaves
  // the history as it is.
  if (message_box(kMbOkCancel | kMbIconQuestion | kMbDefaultButton2, ui_text(468)) != kIdOk) return;
  rss_clear_history(rss_);
  refresh();
}

}  // namespace ke
