// The main window on the offscreen platform, over a real engine (without the network) in a
// temporary settings folder.
#include "ui/qt/main_window.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <sstream>
#include <chrono>
#include <thread>

#include "foundation/logger.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "platform/local_time.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "tests/ui_qt/local_seeder.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"
#include "tests/ui_qt/shipped_translation.h"
#include "ui/main_commands.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/qt/dialogs/add_dialogs.h"
#include "ui/qt/dialogs/add_torrent_dialog.h"
#include "ui/qt/main_view.h"
#include "ui/qt/status_bar.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/tray.h"
#include "ui/qt/window_program.h"
#include "ui/qt/toolkit/ui_text.h"
#include "upnp/port_mapping.h"

extern char** environ;

namespace ke {
namespace {

std::string on_path(const char* program);

// Answers the next message box (or closes the next dialog) once it is open.
void answer_next_box(QMessageBox::StandardButton button) {
  QTimer::singleShot(0, [button] {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      box->button(button)->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->reject();
    } else {
      answer_next_box(button);  // not open yet
    }
  });
}

class MainWindowTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    EngineConfig config;
    config.network = false;
    config.settings_dir = tmp.wpath();
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
    g_settings.check_assoc_on_start = 0;
    g_settings.check_update = 0;
    g_settings.confirm_exit = 0;
    g_settings.tray_show = 0;
    g_settings.dir_active_download = tmp.wpath();
    g_settings.dir_active_download_flag = 1;
    host.title = u"Kestrune 1.3.1 BETA";
    host.tick = [this] { ++ticks; };
    install_add_questions();
  }
  void TearDown() override {
    window.reset();
    (void)engine_stop();
  }

  MainWindow& open() {
    window = std::make_unique<MainWindow>(host);
    window->place_and_show();
    return *window;
  }

  WindowHost host;
  int ticks = 0;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, WithoutATrayHidingMinimisesAndNothingHidesInIt) {
  MainWindow& w = open();
  w.tray()->set_available_for_test(false);
  w.show_hide(0);
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.hidden_in_tray());
  EXPECT_FALSE(w.tray()->shown());

  // Closing with close_to_tray and minimize_to_tray: minimised, still not hidden.
  w.show_hide(1);
  g_settings.close_to_tray = 1;
  g_settings.minimize_to_tray = 1;
  w.close();
  QApplication::processEvents();
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.hidden_in_tray());
  EXPECT_FALSE(w.isHidden());

  // The toggle finds the minimised window and brings it back.
  w.show_hide(-1);
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, WithATrayTheIconLivesOnlyWhileHidden) {
  MainWindow& w = open();
  w.tray()->set_available_for_test(true);
  w.show_hide(1);
  EXPECT_FALSE(w.tray()->shown());
  w.show_hide(-1);
  EXPECT_TRUE(w.hidden_in_tray());
  EXPECT_TRUE(w.isHidden());
  EXPECT_TRUE(w.tray()->shown());
  w.show_hide(-1);
  EXPECT_FALSE(w.hidden_in_tray());
  EXPECT_FALSE(w.tray()->shown());

  // Boss mode removes the icon even when it should always show.
  g_settings.tray_show = 1;
  w.show_hide(1);
  EXPECT_TRUE(w.tray()->shown());
  w.show_hide(-2);
  EXPECT_TRUE(w.boss_mode());
  EXPECT_TRUE(w.isHidden());
  EXPECT_FALSE(w.tray()->shown());
  w.show_hide(-2);
  EXPECT_FALSE(w.boss_mode());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.tray()->shown());
}

// The desktop's notification service, as a private bus serves it.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList received;  // "summary|body|urgency|timeout"

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    (void)app, (void)replaces, (void)icon, (void)actions;
    received << summary + "|" + body + "|" + QString::number(hints.value("urgency").toInt()) +
                    "|" + QString::number(timeout);
    return uint(received.size());
  }
};

TEST_F(MainWindowTest, BalloonsGoToTheNotificationServiceElseTheLog) {
  if (on_path("dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  ASSERT_NE(daemon, nullptr);
  char line[512] = {}, pid_line[64] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, daemon));
  ASSERT_TRUE(std::fgets(pid_line, sizeof pid_line, daemon));
  ::pclose(daemon);
  const QString address = QString(line).trimmed();
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } stop{pid_t(std::atoi(pid_line))};

  MainWindow& w = open();
  g_settings.notify_complete = 1;
  w.tray()->set_notify_bus_for_test("unix:path=/nonexistent/bus");
  w.notify(notification_text(kNotifyFinished, u"debian.iso", u""));
  EXPECT_STREQ(w.tray()->last_balloon_route(), "log");

  {
    QDBusConnection service = QDBusConnection::connectToBus(address, "fake-notifications");
    ASSERT_TRUE(service.isConnected());
    FakeNotifications fake;
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &fake,
                                       QDBusConnection::ExportAllSlots));
    w.tray()->set_notify_bus_for_test(address);
    w.notify(notification_text(kNotifyError, u"debian.iso", u"Disk full"));
    EXPECT_STREQ(w.tray()->last_balloon_route(), "dbus");
    for (int i = 0; i < 200 && fake.received.isEmpty(); ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(fake.received.size(), 1);
    EXPECT_EQ(fake.received[0], "Torrent Error|File: debian.iso\nDisk full|2|10000");
    QDBusConnection::disconnectFromBus("fake-notifications");
  }
  QDBusConnection::disconnectFromBus("kestrune-notify " + address);
}

TEST_F(MainWindowTest, CloseButtonWithBothTraySettingsEndsHiddenInTheTray) {
  MainWindow& w = open();
  w.tray()->set_available_for_test(true);
  g_settings.close_to_tray = 1;
  g_settings.minimize_to_tray = 1;
  w.close();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(w.hidden_in_tray());
  EXPECT_TRUE(w.isHidden());
  EXPECT_TRUE(w.tray()->shown());
}

TEST_F(MainWindowTest, ExitAsksWhenConfiguredAndCancelKeepsRunning) {
  int exits = 0;
  host.exit_routine = [&] { ++exits; };
  g_settings.confirm_exit = 1;
  MainWindow& w = open();
  bool second_ignored = false;
  QTimer::singleShot(0, [&] {
    // A second Exit while the question is open asks nothing more.
    QWidget* box = QApplication::activeModalWidget();
    w.run_command(kCmdTrayExit);
    second_ignored = QApplication::activeModalWidget() == box;
  });
  answer_next_box(QMessageBox::Cancel);
  w.run_command(kCmdExit);
  EXPECT_TRUE(second_ignored);
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(w.isVisible());

  answer_next_box(QMessageBox::Ok);
  w.run_command(kCmdExit);
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(w.tray()->shown());
  w.run_command(kCmdExit);  // the routine runs once
  EXPECT_EQ(exits, 1);
}

TEST_F(MainWindowTest, TimerRunsItsDutiesOnTheFakeClock) {
  test::FakeClock clock;
  int update_checks = 0;
  host.check_update = [&](bool manual) { update_checks += manual ? 100 : 1; };
  host.last_update_check = [&] { return clock.unix_seconds() - 86401; };
  bool asked = false;
  host.is_associated = [&] {
    asked = true;
    return false;
  };
  g_settings.check_assoc_on_start = 1;
  g_settings.check_update = 1;
  g_settings.update_gui_every = 3;
  MainWindow& w = open();
  EXPECT_EQ(w.next_tick_ms(), kUiFirstTickMs);

  // First tick: the association question, answered No: never asked again.
  answer_next_box(QMessageBox::No);
  w.timer_tick();
  EXPECT_TRUE(asked);
  EXPECT_EQ(g_settings.check_assoc_on_start, 0);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(w.next_tick_ms(), 2000u);

  for (int i = 0; i < 29; ++i) w.timer_tick();
  EXPECT_EQ(update_checks, 0);
  w.timer_tick();  // the 30th after the first
  EXPECT_EQ(update_checks, 1);
  EXPECT_EQ(ticks, 31);

  // The festive greeting: 24 December, 15:00 local time, the pointer moved between ticks.
  LocalTime eve;
  eve.year = 2026, eve.month = 12, eve.day = 24, eve.hour = 15;
  clock.set_unix(unix_from_local(eve));
  QCursor::setPos(10, 10);
  w.timer_tick();
  EXPECT_EQ(g_settings.extras & kExtrasFestiveDone, 0);
  QCursor::setPos(40, 10);
  answer_next_box(QMessageBox::Close);  // the About box
  w.timer_tick();
  EXPECT_EQ(g_settings.extras & kExtrasFestiveDone, kExtrasFestiveDone);

  // Once the engine is down the timer stops doing anything.
  window.reset();
  (void)engine_stop();
  MainWindow again(host);
  const int before = ticks;
  again.timer_tick();
  EXPECT_EQ(ticks, before);
}

TEST_F(MainWindowTest, ATickDuringAQuestionWaitsForTheNextPeriod) {
  int asked = 0;
  host.is_associated = [&] {
    ++asked;
    return false;
  };
  g_settings.check_assoc_on_start = 1;
  MainWindow& w = open();
  // The timer fires while the association question is open.
  QTimer::singleShot(0, [&] {
    w.timer_tick();
    answer_next_box(QMessageBox::No);
  });
  w.timer_tick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ticks, 1);
}

TEST_F(MainWindowTest, CallsPostedFromAnotherThreadRunOnTheGuiThread) {
  MainWindow& w = open();
  std::atomic<QThread*> ran_on{nullptr};
  std::atomic<bool> posted{false};
  std::thread network([&] {
    w.post([&] { ran_on = QThread::currentThread(); });
    posted = true;  // never waits for the GUI thread
  });
  network.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(ran_on.load(), nullptr);
  for (int i = 0; i < 100 && !ran_on; ++i) QApplication::processEvents();
  EXPECT_EQ(ran_on.load(), QApplication::instance()->thread());
}

TEST_F(MainWindowTest, BossKeyHidesTheModalDialogWithTheWindowAndBringsBothBack) {
  MainWindow& w = open();
  QDialog dialog(&w);
  bool hid = false, back = false;
  QTimer::singleShot(0, [&] {
    w.show_hide(-2);
    hid = w.isHidden() && dialog.isVisible() && dialog.windowOpacity() == 0.0;
    w.show_hide(-2);
    back = w.isVisible() && dialog.windowOpacity() == 1.0 && !w.boss_mode();
    dialog.accept();  // still in its own loop: hiding did not end it
  });
  EXPECT_EQ(run_modal(&dialog), QDialog::Accepted);
  EXPECT_TRUE(hid);
  EXPECT_TRUE(back);
}

TEST_F(MainWindowTest, NotificationsAndShowRequestsFromOtherThreadsReachTheWindow) {
  MainWindow& w = open();
  w.tray()->set_available_for_test(true);
  w.tray()->set_notify_bus_for_test("unix:path=/nonexistent/bus");
  g_settings.notify_complete = 1;
  std::thread network([] {
    window_notify(kNotifyFinished, u"ubuntu.iso");
    window_show(0);
  });
  network.join();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_STREQ(w.tray()->last_balloon_route(), "log");
  EXPECT_NE(log_line(log_count() - 1).find(u"Download Complete: ubuntu.iso has finished downloading."),
            std::u16string::npos);
  EXPECT_TRUE(w.hidden_in_tray());

  // With notify_complete clear nothing is shown.
  g_settings.notify_complete = 0;
  const uint32_t lines = log_count();
  window_notify(kNotifyFinished, u"debian.iso");
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(log_count(), lines);
}

TEST_F(MainWindowTest, PlacementOnNoScreenGivesTheDefault) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  placement_to_blob({int16_t(screen.right() + 2000), 100, 800, 600, 0}, g_settings.mainwnd);
  MainWindow& w = open();
  const QRect fallback = w.placement_rect();
  EXPECT_TRUE(screen.intersects(fallback));
  EXPECT_NE(fallback.x(), screen.right() + 2000);
  EXPECT_TRUE(screen.intersects(w.geometry()));

  placement_to_blob({50, 60, 0, 600, 0}, g_settings.mainwnd);  // width 0
  EXPECT_EQ(w.placement_rect(), fallback);
  placement_to_blob({50, 60, 700, 500, 0}, g_settings.mainwnd);
  EXPECT_EQ(w.placement_rect(), QRect(50, 60, 700, 500));
}

// Watches the modal windows that come up: "Add new torrent" is accepted, anything else
// (a message box, a picker) is recorded by its text and cancelled.
struct AddDialogWatcher {
  AddDialogWatcher() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || w == handled) return;
      handled = w;
      if (auto* add = qobject_cast<AddTorrentDialog*>(w)) {
        ++add_dialogs;
        add->accept();
      } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
        others.push_back(box->text());
        box->reject();
      } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
        others.push_back(dialog->windowTitle());
        dialog->reject();
      }
    });
    timer.start();
  }
  QTimer timer;
  QPointer<QWidget> handled;
  int add_dialogs = 0;
  QStringList others;
};

void drop_files(QWidget* target, const std::vector<std::u16string>& files) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::u16string& f : files) urls.push_back(QUrl::fromLocalFile(to_qstring(f)));
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// Files dropped on the window and files handed over by a second start (the command line
// of a running window arrives the same way) take the add operation with its questions:
// "Add new torrent" when there is no default folder and the setting asks for the dialog,
// no question with a default folder or a folder handed over with the file.
TEST_F(MainWindowTest, DropsAndHandOffsTakeTheAddOperationWithItsQuestions) {
  enum Way { kDrop, kHandOff };
  struct Case {
    const char* name;
    Way way;
    bool default_folder;
    bool with_folder;  // a hand-off that names its save folder
    int add_dialogs;
    const char* saved_in;  // folder the data goes to, below the temporary folder
  };
  const Case cases[] = {
      {"drop, no default folder", kDrop, false, false, 1, "hist"},
      {"drop, default folder", kDrop, true, false, 0, "default"},
      {"hand-off, no default folder", kHandOff, false, false, 1, "hist"},
      {"hand-off naming its folder", kHandOff, false, true, 0, "given"},
      {"hand-off, default folder", kHandOff, true, false, 0, "default"},
  };
  tmp.write("in/movie.torrent", test::make_torrent("movie.bin", std::string(40000, 'k')));
  tmp.write("in/notes.txt", "not a torrent");
  MainWindow& w = open();
  w.tray()->set_available_for_test(true);
  g_settings.show_add_dialog = 1;
  g_settings.activate_on_file = 1;
  g_settings.add_dialog_hist = {tmp.wfile("hist")};
  g_settings.dir_active_download = tmp.wfile("default");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)engine_remove(engine_list(), false, false);
    ASSERT_TRUE(engine_list().empty());
    g_settings.dir_active_download_flag = c.default_folder ? 1 : 0;
    w.show_hide(0);
    AddDialogWatcher watcher;
    if (c.way == kDrop) {
      drop_files(&w, {tmp.wfile("in/movie.torrent"), tmp.wfile("in/notes.txt")});
    } else {
      const std::u16string folder = c.with_folder ? tmp.wfile("given") : u"";
      std::thread second_start([&] { window_hand_off(tmp.wfile("in/movie.torrent"), folder); });
      second_start.join();
    }
    // The drop is acknowledged before anything is asked.
    EXPECT_EQ(watcher.add_dialogs, 0);
    ASSERT_TRUE(wait_until([] { return engine_list().size() == 1; }));
    EXPECT_EQ(watcher.add_dialogs, c.add_dialogs);
    TorrentSnapshot snap;
    ASSERT_TRUE(engine_snapshot(engine_list()[0], &snap, true));
    EXPECT_EQ(snap.name, u"movie.bin");
    ASSERT_EQ(snap.files.size(), 1u);
    EXPECT_EQ(snap.files[0].disk_path, tmp.wfile(std::string(c.saved_in) + "/movie.bin"));
    if (c.way == kDrop) {
      // The file that is no torrent says so in a box.
      ASSERT_TRUE(wait_until([&] { return watcher.others.size() == 1; }));
      EXPECT_TRUE(watcher.others[0].contains("notes.txt")) << watcher.others[0].toStdString();
    } else {
      EXPECT_FALSE(w.hidden_in_tray()) << "activate_on_file shows the window";
      EXPECT_TRUE(watcher.others.isEmpty());
    }
  }
}

TEST_F(MainWindowTest, StatusBarRateMenuStoresTheChoice) {
  g_settings.gui_dlrate_menu = u"0,,10,20";
  g_settings.max_dl_rate = 20;
  MainWindow& w = open();
  QMenu* menu = w.status()->rate_menu(4);
  QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), "Unlimited");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "10 kB/s");
  EXPECT_TRUE(actions[3]->isChecked());
  actions[2]->trigger();
  EXPECT_EQ(g_settings.max_dl_rate, 10);
  delete menu;
}

TEST_F(MainWindowTest, ShowCommandsToggleTheirPartsAndSettings) {
  g_settings.show_toolbar = g_settings.show_details = g_settings.show_status = 1;
  MainWindow& w = open();
  w.run_command(kCmdShowDetails);
  EXPECT_EQ(g_settings.show_details, 0);
  // The menu's check mark follows the setting when the menu opens.
  QMenu* options = w.menuBar()->actions().at(1)->menu();
  ASSERT_NE(options, nullptr);
  emit options->aboutToShow();
  int checks = 0;
  for (QAction* a : options->actions()) {
    if (a->data().toInt() == kCmdShowDetails) {
      EXPECT_FALSE(a->isChecked());
      ++checks;
    }
    if (a->data().toInt() == kCmdShowStatus) {
      EXPECT_TRUE(a->isChecked());
      ++checks;
    }
  }
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(w.view()->details_area()->isHidden());
  w.run_command(kCmdShowStatus);
  EXPECT_TRUE(w.status()->isHidden());
  w.run_command(kCmdShowToolbar);
  EXPECT_TRUE(w.view()->toolbar()->isHidden());
  EXPECT_FALSE(w.view()->search_box()->isVisible());
  w.run_command(kCmdShowToolbar);
  EXPECT_FALSE(w.view()->toolbar()->isHidden());

  // The accelerators of the menu table reach the same commands from the keyboard.
  QTest::keyClick(w.view()->search_box(), Qt::Key_F5);
  EXPECT_EQ(g_settings.show_details, 1);
  EXPECT_FALSE(w.view()->details_area()->isHidden());
  QTest::keyClick(&w, Qt::Key_F6);
  EXPECT_EQ(g_settings.show_status, 1);
}

}  // namespace
}  // namespace ke

// ---- The program on a real display ----

namespace ke {
namespace {

// The status bar texts of a few states: wide figures, a listening error and a full disk,
// the DHT at work.
std::vector<StatusInputs> status_samples() {
  StatusInputs wide;
  wide.down_rate = wide.up_rate = 987 * 1024;
  wide.downloaded = wide.uploaded = uint64_t(987) << 30;
  StatusInputs trouble = wide;
  trouble.listening = false;
  trouble.disk_overloaded = true;
  StatusInputs dht = wide;
  dht.dht_enabled = true;
  dht.dht_bootstrap = -1;
  dht.dht_nodes = 812;
  dht.scheduler_cell = 1;
  dht.outgoing = 60;
  return {wide, trouble, dht};
}

// In English and in each shipped translation, at their default widths the column headers of
// every list (their titles within the section's margins) and the status bar's parts show
// their whole texts.
TEST_F(MainWindowTest, DefaultWidthsShowWholeTextsInEveryLanguage) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    ui_reset_texts();
    if (std::string(language) != "en") {
      ASSERT_TRUE(test::apply_shipped_translation(language));
    }
    window.reset();
    MainWindow& w = open();
    w.resize(1000, 640);
    QApplication::processEvents();

    const auto lists = w.findChildren<ListView*>();
    ASSERT_FALSE(lists.empty());
    for (ListView* list : lists) {
      const QHeaderView* head = list->header();
      const int margin = head->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, head);
      for (int column = 0; column < head->count(); ++column) {
        if (head->isSectionHidden(column)) continue;
        const QString title = head->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GE(head->sectionSize(column),
                  head->fontMetrics().horizontalAdvance(title) + 2 * margin)
            << title.toStdString();
      }
    }

    for (const StatusInputs& in : status_samples()) {
      w.status()->set_texts(in);
      for (QLabel* part : w.status()->findChildren<QLabel*>()) {
        if (part->text().isEmpty()) continue;
        EXPECT_GE(part->maximumWidth(), part->sizeHint().width()) << part->text().toStdString();
      }
    }
  }
  ui_reset_texts();
}


std::string on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// A child process with its own environment; killed when it has not ended by destruction.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        int keep_fd = -1) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keep_fd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, -1 when it did not end within `seconds`.
  int wait_exit(int seconds) {
    for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The output of a command line, ended after `seconds` at the latest.
std::string run_bounded(const std::string& command, int seconds) {
  std::string out;
  if (FILE* p = ::popen(("timeout " + std::to_string(seconds) + " " + command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The program itself on an X server of its own (Xvfb), with a settings folder that keeps it
// on loopback. Its instance socket is served from the window's event loop, so every answer
// of kestrune-remote is a ping through it, and `list` reports the engine's state as the
// program's own automation interface sees it.
class WindowDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = on_path("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    // The X server picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    for (char** e = environ; *e; ++e) {
      const std::string_view v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          v.rfind("QT_SCALE_FACTOR=", 0) == 0)
        continue;
      base_env_.emplace_back(v);
    }
    server_ = std::make_unique<Child>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                 "-screen", "0", "1280x800x24"},
        base_env_, fds[1]);
    ::close(fds[1]);
    ASSERT_TRUE(server_->started());
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display_ += c;
    ::close(fds[0]);
    ASSERT_FALSE(display_.empty()) << "Xvfb reported no display";
    tmp.write("data/.keep", "");
  }

  // Starts the program with the display and `args`, its downloads going to data/.
  std::unique_ptr<Child> start_program(const std::vector<std::string>& args) {
    tmp.write("cfg/kestrune/settings.dat",
              "d9:bind_porti0e20:check_assoc_on_starti0e3:dhti0e19:dir_active_download" +
                  test::bstr(tmp.file("data")) +
                  "24:dir_active_download_flagi1e11:net.bind_ip9:127.0.0.14:upnpi0ee");
    EXPECT_EQ(::chmod(tmp.file("cfg/kestrune").c_str(), 0700), 0);
    std::vector<std::string> env = base_env_;
    env.push_back("DISPLAY=:" + display_);
    env.push_back("XDG_CONFIG_HOME=" + tmp.file("cfg"));
    for (const char* v : {"KESTRUNE_DHT_ROUTER=127.0.0.1", "KESTRUNE_UPDATE_HOST=127.0.0.1",
                          "KESTRUNE_CRASH_HOST=127.0.0.1", "ASAN_OPTIONS=detect_leaks=0"})
      env.emplace_back(v);
    std::vector<std::string> argv = {KESTRUNE_APP};
    argv.insert(argv.end(), args.begin(), args.end());
    auto program = std::make_unique<Child>(argv, env);
    EXPECT_TRUE(program->started());
    return program;
  }

  std::string remote(const std::string& command) {
    return run_bounded(std::string(KESTRUNE_BIN_DIR) + "/kestrune-remote --socket " +
                           tmp.file("cfg/kestrune/Kestrune4823DF041B09.sock") + " " + command,
                       5);
  }

  test::TempDir tmp;
  std::vector<std::string> base_env_;
  std::unique_ptr<Child> server_;
  std::string display_;
};

TEST_F(WindowDisplay, ProgramOpensItsWindowAndAnswersThroughTheEventLoop) {
  const std::string data(50000, 'w');
  tmp.write("in/window.bin.torrent", test::make_torrent("window.bin", data));
  auto program = start_program({tmp.file("in/window.bin.torrent")});
  // The torrent from the command line arrives by the first timer tick.
  bool listed = false;
  for (int i = 0; i < 200 && !listed; ++i) {
    listed = remote("list").find("window.bin") != std::string::npos;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(listed);
  remote("exit");
  EXPECT_EQ(program->wait_exit(30), 0);
}

// A torrent as kestrune-remote's JSON list shows it (one object per line: "name", "done" in
// percent with one decimal, "status").
struct ListedTorrent {
  int progress = -1;  // per mille
  std::string state;
};
ListedTorrent listed_torrent(const std::string& list, const std::string& name) {
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"name\": \"" + name + "\"") == std::string::npos) continue;
    ListedTorrent t;
    const size_t done = line.find("\"done\": ");
    const size_t status = line.find("\"status\": \"");
    if (done == std::string::npos || status == std::string::npos) return {};
    t.progress = int(std::lround(std::atof(line.c_str() + done + 8) * 10));
    const size_t from = status + 11;
    t.state = line.substr(from, line.find('"', from) - from);
    return t;
  }
  return {};
}

TEST_F(WindowDisplay, CommandLineTorrentDownloadsFromALocalSeederUntilComplete) {
  const test::LocalSeeder swarm = test::start_local_seeder(tmp, "payload.bin", 12u << 20, 3072);
  ASSERT_TRUE(swarm.seeder);

  auto program = start_program({swarm.torrent});
  ListedTorrent t, under_way;
  for (int i = 0; i < 600 && t.progress < 1000; ++i) {
    t = listed_torrent(remote("--json list"), "payload.bin");
    if (t.progress > 0 && t.progress < 1000) under_way = t;
    if (t.progress < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(under_way.progress, 0) << "never seen downloading";
  EXPECT_EQ(under_way.state, "started");
  EXPECT_EQ(t.progress, 1000);
  EXPECT_EQ(t.state, "started") << "complete and seeding";
  EXPECT_TRUE(tmp.read("data/payload.bin") == swarm.data) << "the downloaded bytes differ";
  remote("exit");
  EXPECT_EQ(program->wait_exit(30), 0);
}

}  // namespace
}  // namespace ke

#include "main_window_test.moc"
