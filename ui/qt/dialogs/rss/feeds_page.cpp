// The RSS dialog's "Feeds" page.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/strings.h"
#include "foundation/ui_strings.h"
#include "rss/rss_schedule.h"
#include "ui/qt/dialogs/rss/feeds_page.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

RssFeedsPage::RssFeedsPage(RssState& rss, std::vector<QWidget*>& controls) : rss_(rss) {
  auto* group = new QGroupBox(this);
  list_ = new QListWidget(group);
  add_ = new QPushButton(this);
  delete_ = new QPushButton(this);
  controls = {group, list_, add_, delete_};

  list_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  auto* in_group = new QVBoxLayout(group);
  in_group->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  auto* page = new QVBoxLayout(this);
  page->addWidget(group, 1);
  page->addLayout(buttons);

  connect(add_, &QPushButton::clicked, this, &RssFeedsPage::add_feed);
  connect(delete_, &QPushButton::clicked, this, &RssFeedsPage::delete_feed);
  connect(list_, &QListWidget::itemChanged, this, &RssFeedsPage::item_changed);
}

// filling_ makes item_changed ignore the itemChanged signals that adding and checking items emit.
void RssFeedsPage::refresh() {
  const int row = list_->currentRow();
  filling_ = true;
  list_->clear();
  for (const RssFeed& f : rss_.feeds) {
    auto* item = new QListWidgetItem(to_qstring(f.feed_line), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setCheckState(f.enabled ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
  // The old row is selected again only while it still exists. Deleting the last of three feeds
  // from row 2 leaves no row selected.
  if (row >= 0 && row < list_->count()) list_->setCurrentRow(row);
}

void RssFeedsPage::add_feed() {
  // No text means the box was cancelled.
  const std::optional<std::u16string> text = input_box(ui_qstring(488), ui_qstring(462), QString());
  if (!text) return;
  std::u16string line = *text;
  line.resize(std::char_traits<char16_t>::length(trim_spaces(line.data())));
  // A line that is empty after trimming adds nothing.
  if (line.empty()) return;
  // The feed is found again by ident to fetch it at once; the list's last row is selected.
  const uint32_t ident = rss_add_feed(rss_, line);
  refresh();
  list_->setCurrentRow(list_->count() - 1);
  rss_fetch(rss_, rss_.feeds[size_t(rss_find_feed(rss_, ident))]);
}

void RssFeedsPage::delete_feed() {
  const int row = list_->currentRow();
  if (row < 0 || size_t(row) >= rss_.feeds.size()) return;
  if (message_box(kMbOkCancel | kMbIconQuestion | kMbDefaultButton2, ui_text(460),
                  rss_.feeds[size_t(row)].feed_line.c_str()) != kIdOk)
    return;
  rss_delete_feed(rss_, size_t(row));
  refresh();
}

void RssFeedsPage::item_changed(QListWidgetItem* item) {
  if (filling_) return;
  const int row = list_->row(item);
  if (row < 0 || size_t(row) >= rss_.feeds.size()) return;
  RssFeed& f = rss_.feeds[size_t(row)];
  // The check state is stored even when the text is refused.
  f.enabled = item->checkState() == Qt::Checked;
  const std::u16string text = to_u16(item->text());
  if (!text.empty()) {
    f.feed_line = text;
  } else {
    // A feed keeps a line: an emptied label goes back to what it was.
    filling_ = true;
    item->setText(to_qstring(f.feed_line));
    filling_ = false;
  }
}

}  // namespace ke
