// The RSS dialog's "Releases" page: the items the feeds delivered, by feed or all, with
// "&Open" (download now) and "&Add to favorites" on the selected rows.
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui_strings.h"
#include "rss/rss_schedule.h"
#include "session/settings.h"
#include "ui/menu_table.h"
#include "ui/qt/dialogs/rss/releases_page.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// The ids popup_menu can return; any other result, such as a dismissed menu, falls to the default
// case and does nothing.
enum ReleaseCommand : uint16_t { kReleaseOpen = 1, kReleaseAddFavorites = 2 };

constexpr MenuEntry kReleaseMenu[] = {
    {470, kReleaseOpen, 0, 0},
    {469, kReleaseAddFavorites, 0, kMenuLast},
};

}  // namespace

RssReleasesPage::RssReleasesPage(RssState& rss, std::vector<QWidget*>& controls) : rss_(rss) {
  feed_ = new QComboBox(this);
  update_ = new QPushButton(this);
  ListDescriptor d;
  d.columns = kRssReleaseColumns;
  d.layout = &g_settings.lv_rssrel;
  // Sorting and cell text both index rows_ by record, so rows_ must be replaced before set_rows()
  // tells the list the new count, as fill_rows does.
  d.compare = [this](size_t a, size_t b, int column) {
    return rss_release_compare(rows_[a], rows_[b], column);
  };
  d.cell_text = [this](size_t record, int column) {
    return to_qstring(rss_release_cell(rows_[record], column));
  };
  list_ = new ListView(std::move(d), this);
  controls = {feed_, update_, list_};

  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  feed_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* top = new QHBoxLayout;
  top->addWidget(feed_, 1);
  top->addWidget(update_);
  auto* page = new QVBoxLayout(this);
  page->addLayout(top);
  page->addWidget(list_, 1);

  connect(feed_, &QComboBox::currentIndexChanged, this, [this] { fill_rows(); });
  connect(update_, &QPushButton::clicked, this, [this] { rss_update_now(rss_); });
  connect(list_, &QWidget::customContextMenuRequested, this, &RssReleasesPage::row_menu);
}

RssReleasesPage::~RssReleasesPage() {
  // The column layout is written when the page is destroyed, and the dialog's done() also writes
  // it.
  list_->store_layout();
}

void RssReleasesPage::refresh() {
  // The chosen entry is kept by index: with 3 feeds and index 2 chosen, removing two feeds leaves
  // a count of 2, so the choice falls back to entry 0.
  const int chosen = feed_->currentIndex();
  // Blocking signals keeps clear() and addItem() from calling fill_rows through
  // currentIndexChanged; it runs once at the end instead.
  const QSignalBlocker quiet(feed_);
  feed_->clear();
  feed_->addItem(ui_qstring(463));
  for (const RssFeed& f : rss_.feeds) feed_->addItem(to_qstring(rss_feed_name(f.feed_line)));
  feed_->setCurrentIndex(chosen > 0 && chosen < feed_->count() ? chosen : 0);
  fill_rows();
}

void RssReleasesPage::refresh_if_changed() {
  // Called from the dialog's timer: the rows are rebuilt only when the state's items_generation
  // has moved since the last fill.
  if (generation_ != rss_.items_generation) fill_rows();
}

void RssReleasesPage::fill_rows() {
  generation_ = rss_.items_generation;
  // Entry 0 of the selector comes before the feeds, so it is passed as -1 and entry k as feed k-1.
  rows_ = rss_release_rows(rss_, ptrdiff_t(feed_->currentIndex()) - 1);
  list_->set_rows(rows_.size());
}

std::vector<const RssReleaseRow*> RssReleasesPage::selected() const {
  std::vector<const RssReleaseRow*> out;
  // The pointers point into rows_ and stay valid only until the next fill_rows.
  for (size_t record : list_->selected_rows()) out.push_back(&rows_[record]);
  return out;
}

void RssReleasesPage::open_selected() {
  // Copies: a download may fail at once and refresh nothing, but keep the rows out of it.
  std::vector<RssItem> items;
  for (const RssReleaseRow* row : selected()) items.push_back(row->item);
  for (const RssItem& item : items) rss_download_item(rss_, item, nullptr);
}

void RssReleasesPage::add_selected_to_favorites() {
  // rss_add_favorites gives the index of the last new filter or a negative value when none was
  // made; only then is the dialog told, and it switches to the favorites tab.
  const ptrdiff_t last = rss_add_favorites(rss_, selected());
  if (last >= 0) emit favorites_added(last);
}

void RssReleasesPage::row_menu(const QPoint& /*at*/) {
  // No menu is shown over an empty selection.
  if (list_->selected_rows().empty()) return;
  switch (popup_menu(kReleaseMenu)) {
    case kReleaseOpen:
      open_selected();
      break;
    case kReleaseAddFavorites:
      add_selected_to_favorites();
      break;
    default:
      break;
  }
}

}  // namespace ke
