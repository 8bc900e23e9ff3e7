// The RSS dialog's frame: the tabs, the status line and "&Close".
#include "ui/qt/dialogs/rss_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/files.h"
#include "rss/rss_schedule.h"
#include "ui/qt/dialogs/rss/favorites_page.h"
#include "ui/qt/dialogs/rss/feeds_page.h"
#include "ui/qt/dialogs/rss/history_page.h"
#include "ui/qt/dialogs/rss/releases_page.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/timer.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// The status line counts seconds down.
constexpr int kStatusPeriodMs = 500;

}  // namespace

RssDialog::RssDialog(QWidget* owner, RssState& rss) : QDialog(owner), rss_(rss) {
  tabs_ = new QTabWidget(this);
  close_ = new QPushButton(this);
  status_ = new QLabel(this);
  set_captions(this, 37, {tabs_, close_, status_});

  feeds_ = new RssFeedsPage(rss_, tabs_);
  favorites_ = new RssFavoritesPage(rss_, tabs_);
  history_ = new RssHistoryPage(rss_, tabs_);
  releases_ = new RssReleasesPage(rss_, tabs_);
  const QStringList names = ui_items(471);
  QWidget* const pages[] = {feeds_, favorites_, history_, releases_};
  for (int i = 0; i < 4; ++i) tabs_->addTab(pages[i], names.value(i));

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(close_);
  auto* main = new QVBoxLayout(this);
  main->addWidget(tabs_, 1);
  main->addLayout(bottom);
  setMinimumSize(500, 350);
  resize(620, 440);
  setSizeGripEnabled(true);

  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(tabs_, &QTabWidget::currentChanged, this, &RssDialog::page_shown);
  connect(releases_, &RssReleasesPage::favorites_added, this, [this](ptrdiff_t index) {
    tabs_->setCurrentIndex(kFavorites);
    favorites_->edit_filter(index);
  });
  timer_ = new Timer(this, [this] { return tick(); });
  timer_->start(kStatusPeriodMs);
  (void)tick();
}

RssDialog::~RssDialog() = default;

void RssDialog::page_shown(int index) {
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
  releases_->refresh_if_changed();
  return true;
}

void RssDialog::done(int result) {
  releases_->list()->store_layout();
  // Without a settings folder (a test, a program that keeps no state) nothing is written.
  if (!settings_dir().empty()) (void)rss_save(rss_, settings_path(u"rss.dat"), true);
  QDialog::done(result);
}

void show_rss_dialog(QWidget* owner, RssState& rss) {
  RssDialog dialog(owner ? owner : modal_owner(), rss);
  (void)run_modal(&dialog);
}

}  // namespace ke
