// The RSS dialog's frame: the tabs over the page container, the status line and "&Close".
#include "ui/qt/dialogs/rss_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "foundation/files.h"
#include "rss/rss_schedule.h"
#include "ui/qt/dialogs/rss/favorites_page.h"
#include "ui/qt/dialogs/rss/feeds_page.h"
#include "ui/qt/dialogs/rss/history_page.h"
#include "ui/qt/dialogs/rss/releases_page.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/pages.h"
#include "ui/qt/toolkit/timer.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// The status line counts seconds down.
constexpr int kStatusPeriodMs = 500;

constexpr int kRssTemplate = 37;

// A page of the container: made on first show (handing over its controls for the page's
// texts) and `slot` keeps it for the dialog's accessors.
template <typename Page>
PageDef rss_page(int template_id, RssState& rss, Page*& slot) {
  // The lambda keeps rss and slot by reference: slot is one of the dialog's page members, so the
  // container must not call create after the dialog is gone.
  PageDef def;
  def.template_id = template_id;
  def.create = [&rss, &slot](std::vector<QWidget*>& controls) {
    slot = new Page(rss, controls);
    return slot;
  };
  return def;
}

}  // namespace

RssDialog::RssDialog(QWidget* owner, RssState& rss) : Dialog(kRssTemplate, owner), rss_(rss) {
  tabs_ = new QTabBar(this);
  tabs_->setDrawBase(false);
  container_ = new PageContainer(this);
  container_->setFrameShape(QFrame::StyledPanel);
  close_ = new QPushButton(this);
  status_ = new QLabel(this);
  set_controls({tabs_, close_, status_});

  for (const QString& name : ui_items(471)) tabs_->addTab(name);
  // Pages are added in the order of the Page enum, kFeeds to kReleases, because tab index, page
  // index and enum share one numbering; the template numbers do not follow that order.
  container_->add_page(rss_page(35, rss_, feeds_));
  PageDef favorites = rss_page(36, rss_, favorites_);
  favorites.init = [this](QWidget*) { favorites_->init(); };
  container_->add_page(std::move(favorites));
  container_->add_page(rss_page(39, rss_, history_));
  PageDef releases = rss_page(38, rss_, releases_);
  releases.init = [this](QWidget*) {
    // New filters from the releases page switch the tab, which shows the favorites page through
    // currentChanged, and then open the last new filter for editing.
    connect(releases_, &RssReleasesPage::favorites_added, this, [this](ptrdiff_t index) {
      tabs_->setCurrentIndex(kFavorites);
      favorites_->edit_filter(index);
    });
  };
  container_->add_page(std::move(releases));

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(close_);
  auto* main = new QVBoxLayout(this);
  main->setSpacing(0);
  main->addWidget(tabs_);
  main->addWidget(container_, 1);
  // With spacing 0, this puts back one bottom-margin gap between the page frame and the status
  // line.
  main->addSpacing(main->contentsMargins().bottom());
  main->addLayout(bottom);
  setMinimumSize(500, 350);
  resize(620, 440);
  setSizeGripEnabled(true);

  bind_command(close_, kIdCancel);
  connect(container_, &PageContainer::page_shown, this, &RssDialog::page_shown);
  // Tabs drive the container and page_shown drives the tab back; page_shown only sets the tab when
  // it differs, which keeps the two from calling each other endlessly.
  connect(tabs_, &QTabBar::currentChanged, container_, &PageContainer::show_page);
  // The feeds page is made and refreshed at once, so the dialog never opens empty.
  container_->show_page(kFeeds);
  // tick() always returns true, so the status line keeps updating every half second for the
  // dialog's life.
  timer_ = new Timer(this, [this] { return tick(); });
  timer_->start(kStatusPeriodMs);
  (void)tick();
}

RssDialog::~RssDialog() = default;

void RssDialog::page_shown(int index) {
  if (tabs_->currentIndex() != index) tabs_->setCurrentIndex(index);
  switch (index) {
    case kFeeds:
      feeds_->refresh();
      break;
    case kFavorites:
      favorites_->refresh();
      break;
    case kHistory:
      history_->refresh();
      break;
    case kReleases:
      releases_->refresh();
      break;
    default:
      break;
  }
}

bool RssDialog::tick() {
  status_->setText(to_qstring(rss_status_text(rss_)));
  // releases_ stays null until the releases tab is first chosen.
  if (releases_) releases_->refresh_if_changed();
  return true;
}

void RssDialog::done(int result) {
  // The layout goes into the settings here, before rss_save writes the RSS state.
  if (releases_) releases_->list()->store_layout();
  // Without a settings folder (a test, a program that keeps no state) nothing is written.
  if (!settings_dir().empty()) (void)rss_save(rss_, settings_path(u"rss.dat"), true);
  Dialog::done(result);
}

void show_rss_dialog(QWidget* owner, RssState& rss) {
  // The dialog lives on the stack, so it and its pages are destroyed once run() returns.
  RssDialog dialog(owner, rss);
  (void)dialog.run();
}

}  // namespace ke
