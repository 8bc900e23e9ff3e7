/*
 * Shows the global log in a ListView whose rows read lines from the logger by index. The
 * constructor installs a hook that any thread may call. The hook queues a call on the GUI thread,
 * which acknowledges the notification and calls lines_changed on the page recorded in g_page.
 * lines_changed takes the new count and redraws, scrolling to the bottom only when the view was
 * following. The menu toggles peer log flags, dumps DHT tables or clears the log.
 */
#include "ui/qt/details/logger_page.h"

#include <QApplication>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/logger.h"
#include "ui/detail_logger.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// The page that takes the logger's notifications (GUI thread only).
LoggerPage* g_page = nullptr;

// The logger's hook: runs on the thread that logged, so it only queues the call.
void notify_from_any_thread() {
  // The call is queued on qApp, so the lambda runs on the GUI thread and reads g_page only there.
  QMetaObject::invokeMethod(
      qApp,
      [] {
        // The logger is acknowledged before g_page is checked, so it hears back even when no page
        // exists.
        log_notify_done();
        if (g_page) g_page->lines_changed();
      },
      Qt::QueuedConnection);
}

}  // namespace

LoggerPage::LoggerPage(QWidget* parent) : DetailPage(parent) {
  ListDescriptor d;
  d.columns = kLoggerColumns;
  // A comparison that always returns equal keeps the rows in the logger's order.
  d.compare = [](size_t, size_t, int) { return 0; };  // oldest first, as the log holds them
  d.cell_text = [](size_t r, int) { return to_qstring(log_line(uint32_t(r))); };
  list_ = new ListView(std::move(d), this);
  list_->setHeaderHidden(true);
  list_->header()->setStretchLastSection(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &LoggerPage::show_menu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  // g_page is set before the hook is installed, so the first queued call already finds this page.
  g_page = this;
  log_set_notify(notify_from_any_thread);
  lines_changed();
}

LoggerPage::~LoggerPage() {
  // The hook is removed first so no more calls are queued. A call already queued finds g_page
  // null, and only this page clears it.
  log_set_notify(nullptr);
  if (g_page == this) g_page = nullptr;
}

void LoggerPage::set_torrent_and_refresh(const std::optional<TorrentId>&) {
  lines_changed();
}

void LoggerPage::lines_changed() {
  const size_t old_count = count_;
  // The row under the viewport's bottom-left pixel is the last visible one. When the rows don't
  // reach the bottom, the row is -1 and the view counts as following.
  const int last_visible = list_->indexAt(QPoint(1, list_->viewport()->height() - 1)).row();
  const bool follow =
      last_visible < 0 || log_view_follows(last_visible, int(old_count));
  count_ = log_count();
  list_->set_rows(count_);
  list_->redraw();  // a full ring keeps its count while every line moves up
  if (follow && count_ > 0) list_->scrollToBottom();
}

void LoggerPage::show_menu(const QPoint& pos) {
  const uint32_t mask = engine_peer_log_mask();
  MenuOptions options;
  // Bit 1 reports peer traffic and bit 2 reports verbose, as conditions for the menu items.
  options.conditions = (peer_traffic_on(mask) ? 1u : 0u) | (verbose_on(mask) ? 2u : 0u);
  const QPoint global = list_->viewport()->mapToGlobal(pos);
  run_command(popup_menu(kLoggerMenu, options, &global));
}

void LoggerPage::run_command(int command) {
  uint32_t ip = 0;
  const uint32_t mask = engine_peer_log_mask(&ip);
  switch (command) {
    case kLoggerPeerTraffic:
      // Peer traffic is toggled for every address (ip 0). Verbose keeps the address filter the
      // engine already has.
      engine_set_peer_log(toggle_peer_traffic(mask), 0);
      break;
    case kLoggerVerbose:
      engine_set_peer_log(toggle_verbose(mask), ip);
      break;
    case kLoggerDumpBuckets:
    case kLoggerDumpTracked:
      // The flag chooses the tracked dump over the bucket dump.
      engine_dht_dump(command == kLoggerDumpTracked);
      break;
    case kLoggerClear:
      log_clear();
      // The list is refreshed at once rather than waiting for a notification.
      lines_changed();
      break;
    default:
      break;
  }
}

}  // namespace ke
