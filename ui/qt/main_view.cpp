/*
 * Builds the main window's central area: a toolbar row with command buttons, a search button with
 * an engine menu and a search box, and below it a vertical splitter with the torrent list over the
 * detail tabs. The buttons and the search box act only by emitting command() with an id for the
 * owner to run. The detail tabs follow the list's first selected torrent. The split distance lives
 * in g_settings.mainwnd_split: a user drag writes it, apply_split() puts it back on relayout and
 * resize, and placing_ keeps the two from feeding each other.
 */
#include "ui/qt/main_view.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/logger.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/main_commands.h"
#include "ui/qt/details/detail_tabs.h"
#include "ui/qt/dialogs/properties_dialog.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/torrent_list.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kSearchBoxWidth = 120;

}  // namespace

MainView::MainView(const std::vector<QIcon>& images, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 0);
  column->setSpacing(4);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 10, 0);
  toolbar_ = new QToolBar(this);
  toolbar_->setIconSize(QSize(24, 24));
  toolbar_->setFloatable(false);
  toolbar_->setMovable(false);
  for (const ToolButton& b : toolbar_buttons()) {
    // A negative image marks a separator; every other entry indexes images, so the vector must
    // cover each index the table uses.
    if (b.image < 0) {
      toolbar_->addSeparator();
      continue;
    }
    QAction* a = toolbar_->addAction(images[size_t(b.image)], ui_qstring(b.tooltip));
    const int cmd = b.command;
    // The command is copied into the lambda because b refers to a table entry only during the
    // loop.
    connect(a, &QAction::triggered, this, [this, cmd] { emit command(cmd); });
  }
  top->addWidget(toolbar_);
  top->addStretch(1);

  // The search button with its drop-down of engines, then the box.
  search_bar_ = new QToolBar(this);
  search_bar_->setIconSize(QSize(24, 24));
  search_bar_->setMovable(false);
  search_button_ = new QToolButton(search_bar_);
  search_button_->setIcon(images[size_t(kSearchButtonImage)]);
  search_button_->setPopupMode(QToolButton::MenuButtonPopup);
  // MenuButtonPopup splits the button: its face searches, its arrow opens the engine menu, which
  // is refilled each time it opens so it follows the current setting.
  search_button_->setMenu(new QMenu(search_button_));
  connect(search_button_->menu(), &QMenu::aboutToShow, this, &MainView::fill_search_menu);
  connect(search_button_, &QToolButton::clicked, this, [this] { emit command(kCmdWebSearch); });
  search_bar_->addWidget(search_button_);
  search_ = new QLineEdit(search_bar_);
  search_->setFixedWidth(kSearchBoxWidth);
  connect(search_, &QLineEdit::returnPressed, this, [this] { emit command(kCmdWebSearch); });
  search_bar_->addWidget(search_);
  top->addWidget(search_bar_);
  column->addLayout(top);

  splitter_ = new QSplitter(Qt::Vertical, this);
  // Neither pane collapses; both keep kSplitMinimum pixels of height.
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(3);
  list_ = new QWidget(splitter_);
  list_->setLayout(new QVBoxLayout);
  list_->layout()->setContentsMargins(0, 0, 0, 0);
  details_ = new QWidget(splitter_);
  details_->setLayout(new QVBoxLayout);
  details_->layout()->setContentsMargins(0, 0, 0, 0);
  list_->setMinimumHeight(kSplitMinimum);
  details_->setMinimumHeight(kSplitMinimum);
  torrent_list_ = new TorrentList(list_);
  list_->layout()->addWidget(torrent_list_);
  detail_tabs_ = new DetailTabs(details_);
  details_->layout()->addWidget(detail_tabs_);
  // The detail pages show the first selected torrent.
  connect(torrent_list_, &TorrentList::selection_changed, this, [this] {
    const std::vector<TorrentId> selected = torrent_list_->selection();
    // An empty selection clears the detail pages.
    detail_tabs_->set_torrent(selected.empty() ? std::nullopt
                                               : std::optional<TorrentId>(selected.front()));
  });
  connect(torrent_list_, &TorrentList::properties_requested, this,
          [this](const TorrentId& id) { show_properties(this, {id}); });
  connect(torrent_list_, &TorrentList::torrents_removed, this,
          [this](const std::vector<TorrentId>&) {
            // After a removal the detail pages move to whatever is still selected, or clear.
            const std::vector<TorrentId> selected = torrent_list_->selection();
            detail_tabs_->set_torrent(selected.empty()
                                          ? std::nullopt
                                          : std::optional<TorrentId>(selected.front()));
          });
  splitter_->addWidget(list_);
  splitter_->addWidget(details_);
  // Extra height goes to the list; the detail pane keeps its height.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    // Moves made by apply_split itself are not stored back.
    if (placing_) return;
    const int height = splitter_->height();
    // The stored value is the detail pane's height, clamped against the splitter's height.
    g_settings.mainwnd_split = clamp_split(splitter_->sizes().value(1), height);
  });
  column->addWidget(splitter_, 1);
  relayout();
}

void MainView::relayout() {
  const bool toolbar = g_settings.show_toolbar != 0;
  toolbar_->setVisible(toolbar);
  // The search bar shows only with the toolbar and a search list that gives at least one entry.
  search_bar_->setVisible(toolbar && !parse_search_list(g_settings.search_list).empty());
  details_->setVisible(g_settings.show_details != 0);
  apply_split();
}

void MainView::apply_split() {
  // Nothing happens while the details are hidden or before the splitter has a height.
  if (!details_->isVisible()) return;
  const int height = splitter_->height() - splitter_->handleWidth();
  if (height <= 0) return;
  const int split = clamp_split(g_settings.mainwnd_split, height);
  placing_ = true;
  // Height 603 with a 3-pixel handle gives 600; a stored split of 200 gives the list 400 and the
  // details 200, if clamp_split leaves it unchanged.
  splitter_->setSizes({height - split, split});
  placing_ = false;
}

void MainView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Re-applied on every resize, so the list takes the change and the detail pane keeps its stored
  // height.
  apply_split();
}

void MainView::refresh() {
  torrent_list_->refresh();
  // Hidden detail tabs are not refreshed.
  if (details_->isVisible()) detail_tabs_->refresh();
}

void MainView::store_layouts() {
  torrent_list_->view()->store_layout();
  detail_tabs_->store_layouts();
}

void MainView::fill_search_menu() {
  QMenu* menu = search_button_->menu();
  menu->clear();
  auto* group = new QActionGroup(menu);
  int index = 0;
  for (const SearchEngine& e : parse_search_list(g_settings.search_list)) {
    // An empty name is a separator and does not count, so with A, separator, B the engine B has
    // index 1.
    if (e.name.empty()) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(to_qstring(e.name));
    a->setCheckable(true);
    a->setChecked(index == g_settings.search_list_sel);
    group->addAction(a);
    // Each action copies its own index; choosing it stores that index as the selected engine.
    connect(a, &QAction::triggered, this, [index] { g_settings.search_list_sel = index; });
    ++index;
  }
}

void MainView::web_search() {
  const auto url =
      web_search_url(g_settings.search_list, g_settings.search_list_sel, to_u16(search_->text()));
  // With no URL nothing opens; a URL the desktop cannot open is logged.
  if (!url) return;
  if (!QDesktopServices::openUrl(QUrl(to_qstring(*url), QUrl::StrictMode)))
    log(u"Unable to open '%s'.", *url);
}

}  // namespace ke
