// The RSS dialog's "Favorites" page: the download filters and the settings of the selected
// one. A change of any setting control is stored into the filter at once.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "foundation/ui_strings.h"
#include "ui/qt/dialogs/label_box.h"
#include "ui/qt/dialogs/rss/favorites_page.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/rss_dialog_model.h"

namespace ke {

namespace {

// The episode box's background while its text is no valid episode range.
const QColor kBadEpisode(0xFF, 0x00, 0x00);

}  // namespace

RssFavoritesPage::RssFavoritesPage(RssState& rss, std::vector<QWidget*>& controls) : rss_(rss) {
  list_ = new QListWidget(this);
  add_ = new QPushButton(this);
  delete_ = new QPushButton(this);
  auto* group = new QGroupBox(this);
  settings_ = group;
  auto* save_label = new QLabel(group);
  directory_ = new QLineEdit(group);
  browse_ = new QPushButton(group);
  auto* feed_label = new QLabel(group);
  feed_ = new QComboBox(group);
  auto* quality_label = new QLabel(group);
  quality_ = new QPushButton(group);
  episode_on_ = new QCheckBox(group);
  episode_ = new QLineEdit(group);
  prefix_ = new QCheckBox(group);
  label_ = new QComboBox(group);
  auto* label_label = new QLabel(group);
  controls = {list_,    add_,       delete_, group,         save_label, directory_,
              browse_,  feed_label, feed_,   quality_label, quality_,   episode_on_,
              episode_, prefix_,    label_,  label_label};

  // Names are edited by the edit key or by clicking a selected item; the edit comes back through
  // itemChanged to item_changed.
  list_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  list_->setMinimumWidth(145);
  // Typed labels are never added to the combo's list, but store reads currentText, so a typed
  // label is still kept in the filter.
  label_->setEditable(true);
  label_->setInsertPolicy(QComboBox::NoInsert);

  auto* left = new QVBoxLayout;
  left->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  left->addLayout(buttons);

  auto* grid = new QGridLayout(group);
  grid->addWidget(save_label, 0, 0);
  auto* save_row = new QHBoxLayout;
  save_row->addWidget(directory_, 1);
  save_row->addWidget(browse_);
  grid->addLayout(save_row, 0, 1);
  grid->addWidget(feed_label, 1, 0);
  grid->addWidget(feed_, 1, 1);
  grid->addWidget(quality_label, 2, 0);
  grid->addWidget(quality_, 2, 1);
  grid->addWidget(episode_on_, 3, 0, 1, 2);
  grid->addWidget(episode_, 4, 0, 1, 2);
  grid->addWidget(prefix_, 5, 0, 1, 2);
  grid->addWidget(label_label, 6, 0, 1, 2);
  grid->addWidget(label_, 7, 0, 1, 2);
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(1, 1);

  auto* page = new QHBoxLayout(this);
  page->addLayout(left);
  page->addWidget(group, 1);

  connect(add_, &QPushButton::clicked, this, &RssFavoritesPage::add_filter);
  connect(delete_, &QPushButton::clicked, this, &RssFavoritesPage::delete_filter);
  connect(list_, &QListWidget::itemChanged, this, &RssFavoritesPage::item_changed);
  connect(list_, &QListWidget::currentRowChanged, this, &RssFavoritesPage::selection_changed);
  connect(browse_, &QPushButton::clicked, this, [this] {
    // The folder picker starts at the box's current text. On cancel there is no folder and the box
    // is left alone. Setting the text emits textChanged, which stores it.
    const std::optional<std::u16string> folder =
        pick_folder(to_u16(directory_->text()), ui_qstring(30));
    if (folder) directory_->setText(to_qstring(*folder));
  });
  connect(quality_, &QPushButton::clicked, this, &RssFavoritesPage::choose_quality);
  // Each setting control writes through store; filling_ keeps the fills done by refresh and
  // selection_changed from writing back.
  connect(directory_, &QLineEdit::textChanged, this, &RssFavoritesPage::store);
  connect(feed_, &QComboBox::currentIndexChanged, this, &RssFavoritesPage::store);
  connect(episode_on_, &QCheckBox::toggled, this, &RssFavoritesPage::store);
  connect(episode_, &QLineEdit::textChanged, this, [this] {
    // The episode box is recoloured on every text change, including those made while filling.
    show_episode_validity();
    store();
  });
  connect(prefix_, &QCheckBox::toggled, this, &RssFavoritesPage::store);
  connect(label_, &QComboBox::currentTextChanged, this, &RssFavoritesPage::store);
}

void RssFavoritesPage::init() {
  // The Browse button is kept to three times its caption's width, which is only known once the
  // texts are set.
  browse_->setMaximumWidth(browse_->fontMetrics().horizontalAdvance(browse_->text()) * 3);
}

RssFilter* RssFavoritesPage::current() {
  const int row = list_->currentRow();
  // A row of -1, or a row past the filters, gives null.
  return row >= 0 && size_t(row) < rss_.filters.size() ? &rss_.filters[size_t(row)] : nullptr;
}

void RssFavoritesPage::refresh() {
  // The remembered row is kept if still valid, otherwise the first row, otherwise none. With three
  // filters and row 2, deleting the last leaves two and selects row 0.
  const int row = list_->currentRow();
  {
    // Rebuilding emits item and selection changes that are no edits of the user.
    const QScopedValueRollback<bool> quiet(filling_, true);
    // The blocker stops the list's itemChanged and currentRowChanged. filling_ covers the feed and
    // label boxes, whose clear and fill would otherwise reach store.
    const QSignalBlocker quiet_list(list_);
    feed_->clear();
    // One fixed entry comes before the feeds, so choice indexes go through rss_feed_choice_index
    // and rss_feed_from_choice instead of being feed indexes.
    feed_->addItem(ui_qstring(463));
    for (const RssFeed& f : rss_.feeds) feed_->addItem(to_qstring(rss_feed_name(f.feed_line)));
    fill_label_box(label_);
    list_->clear();
    for (const RssFilter& f : rss_.filters) {
      auto* item = new QListWidgetItem(to_qstring(f.name), list_);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
      item->setCheckState(f.enabled ? Qt::Checked : Qt::Unchecked);
    }
    list_->setCurrentRow(row >= 0 && row < list_->count() ? row : list_->count() ? 0 : -1);
  }
  // currentRowChanged was blocked above, so the settings are refilled here by hand.
  selection_changed();
}

void RssFavoritesPage::edit_filter(ptrdiff_t index) {
  if (index < 0 || index >= list_->count()) return;
  // Setting the row fires currentRowChanged, which fills the settings before the name is edited.
  list_->setCurrentRow(int(index));
  list_->setFocus();
  list_->editItem(list_->item(int(index)));
}

void RssFavoritesPage::add_filter() {
  (void)rss_add_filter(rss_, ui_text(464));
  refresh();
  // The new filter is edited at the last index, size - 1.
  edit_filter(ptrdiff_t(rss_.filters.size()) - 1);
}

void RssFavoritesPage::delete_filter() {
  const int row = list_->currentRow();
  if (row < 0 || size_t(row) >= rss_.filters.size()) return;
  // Cancel is the default button; %s takes the filter's name.
  if (message_box(kMbOkCancel | kMbIconQuestion | kMbDefaultButton2, ui_text(467),
                  rss_.filters[size_t(row)].name.c_str()) != kIdOk)
    return;
  rss_delete_filter(rss_, size_t(row));
  refresh();
}

void RssFavoritesPage::item_changed(QListWidgetItem* item) {
  if (filling_) return;
  const int row = list_->row(item);
  if (row < 0 || size_t(row) >= rss_.filters.size()) return;
  RssFilter& f = rss_.filters[size_t(row)];
  // Both the check state and the name are copied on any change of the item.
  f.enabled = item->checkState() == Qt::Checked;
  f.name = to_u16(item->text());
}

void RssFavoritesPage::selection_changed() {
  const RssFilter* f = current();
  // With no filter selected, the settings group and Delete are disabled.
  settings_->setEnabled(f != nullptr);
  delete_->setEnabled(f != nullptr);
  {
    // The fills below emit the controls' change signals; filling_ makes store ignore them, so they
    // do not write into the filter.
    const QScopedValueRollback<bool> quiet(filling_, true);
    directory_->setText(f ? to_qstring(f->directory) : QString());
    // -1 clears the feed choice when no filter is selected.
    feed_->setCurrentIndex(f ? rss_feed_choice_index(rss_, f->feed) : -1);
    quality_->setText(to_qstring(rss_quality_caption(f ? f->quality : kRssAnyQuality)));
    episode_on_->setChecked(f && f->episode_filter);
    episode_->setText(f ? to_qstring(f->episode_filter2) : QString());
    prefix_->setChecked(f && f->match_prefix);
    label_->setCurrentText(f ? to_qstring(f->label) : QString());
  }
  // Called explicitly because an unchanged episode text emits no textChanged.
  show_episode_validity();
}

void RssFavoritesPage::store() {
  RssFilter* f = current();
  if (filling_ || !f) return;
  f->directory = to_u16(directory_->text());
  // A cleared choice (-1) leaves the filter's feed as it was.
  if (feed_->currentIndex() >= 0) f->feed = rss_feed_from_choice(rss_, feed_->currentIndex());
  f->episode_filter = episode_on_->isChecked();
  f->episode_filter2 = to_u16(episode_->text());
  f->match_prefix = prefix_->isChecked();
  // Quality is not stored here; choose_quality writes it into the filter itself.
  f->label = to_u16(label_->currentText());
}

void RssFavoritesPage::choose_quality() {
  RssFilter* f = current();
  if (!f) return;
  QMenu menu(this);
  for (const RssQualityEntry& e : rss_quality_menu(f->quality)) {
    // Entries with a negative quality are separators.
    if (e.quality < 0) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(to_qstring(rss_quality_entry_text(e)));
    a->setCheckable(true);
    a->setChecked(e.checked);
    // Quality q becomes command q + 1, so quality 0 is command 1 and comes back as 1 - 1 = 0
    // below.
    a->setData(e.quality + 1);  // a command is never 0
  }
  // The menu opens under the button's bottom-left corner.
  const QPoint below = quality_->mapToGlobal(QPoint(0, quality_->height()));
  const int chosen = popup_menu(&menu, &below);
  // 0 or less means the menu was dismissed without a choice.
  if (chosen <= 0) return;
  // The new quality depends on both the current one and the picked entry.
  f->quality = rss_quality_choose(f->quality, chosen - 1);
  quality_->setText(to_qstring(rss_quality_caption(f->quality)));
}

void RssFavoritesPage::show_episode_validity() {
  QPalette p = episode_->palette();
  const bool ok = rss_episode_text_ok(to_u16(episode_->text()));
  // A valid text shows the page's own base colour and an invalid one a red background.
  p.setColor(QPalette::Base, ok ? palette().color(QPalette::Base) : kBadEpisode);
  episode_->setPalette(p);
}

}  // namespace ke
