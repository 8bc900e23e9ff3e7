/*
 * Ties the engine and the settings to the desktop: it builds the menus, the central MainView, the
 * status bar and a tray icon, and sends every command from them through run_command. A timer that
 * re-arms itself runs tick_duties, which asks schedule_ what is due and then restarts at the
 * period taken from the settings; it stops once exiting or once the engine is down. Window
 * geometry and the hidden-in-tray flag live in the g_settings.mainwnd blob, whose byte 8 carries
 * the flags that placement, show_hide and boss mode read and write. Leaving the program goes
 * through exit_program, which stores placement and layouts, runs the host's exit routine and quits
 * the application. main_window() reaches the one registered window.
 */
#include "ui/qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "foundation/endpoints.h"
#include "foundation/logger.h"
#include "foundation/memory.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "net/engine.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/qt/dialogs/add_dialogs.h"
#include "ui/qt/dialogs/maker_dialog.h"
#include "ui/qt/dialogs/preferences_dialog.h"
#include "ui/qt/dialogs/rss_dialog.h"
#include "ui/qt/torrent_list.h"
#include "ui/qt/toolkit/images.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/timer.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/qt/main_view.h"
#include "ui/qt/main_window_hotkey.h"
#include "ui/qt/status_bar.h"
#include "ui/qt/tray.h"
#include "ui/qt/window_program.h"
#include "upnp/port_mapping.h"

// Resources of a static library are registered by hand, outside any namespace.
static void init_main_resources() {
  Q_INIT_RESOURCE(main);
}

namespace ke {

namespace {

// Set by the constructor; the destructor clears it only when it still points at that window.
MainWindow* g_window = nullptr;

constexpr int kToolbarImageWidth = 24;
constexpr int kAboutTemplate = 30;

// Toolbar images: our drawings, the desktop's theme icon where it has one.
struct ToolbarImage {
  const char* resource;
  const char* theme;
};
// Ordered as the image strip, and as the indices the toolbar buttons use, with the search image
// last.
constexpr ToolbarImage kToolbarImages[] = {
    {"add_torrent", "list-add"},           {"add_url", "insert-link"},
    {"create_torrent", "document-new"},    {"remove", "list-remove"},
    {"start", "media-playback-start"},     {"pause", "media-playback-pause"},
    {"stop", "media-playback-stop"},       {"move_up", "go-up"},
    {"move_down", "go-down"},              {"search", "edit-find"},
};

QString resource_of(const char* name) {
  // "add_url" gives ":/main/add_url.svg".
  return QString(":/main/") + name + ".svg";
}

// toolbar.bmp in the settings folder: images 24 pixels wide side by side, magenta
// transparent; it replaces ours and the theme's.
std::vector<QIcon> toolbar_images() {
  std::vector<QIcon> icons;
  const QPixmap strip = load_image("toolbar.bmp", {});
  for (size_t i = 0; i < std::size(kToolbarImages); ++i) {
    // Each image falls back on its own: where the strip gives a null pixmap for index i, the
    // drawing or the theme icon is used.
    if (const QPixmap pixmap = strip_image(strip, int(i), kToolbarImageWidth); !pixmap.isNull()) {
      icons.emplace_back(pixmap);
    } else {
      icons.push_back(load_icon({}, resource_of(kToolbarImages[i].resource), kToolbarImages[i].theme));
    }
  }
  return icons;
}

void log_heap_line(const char* line) {
  // Each report line goes through "%s", so its text is never read as a format.
  log_narrow("%s", line);
}

// The About box: the program icon, its name, the build title and the about text; in its
// festive mode snow falls over it.
class AboutBox : public QDialog {
 public:
  AboutBox(QWidget* owner, const QIcon& icon, bool festive) : QDialog(owner), festive_(festive) {
    auto* column = new QVBoxLayout(this);
    // The icon, the name and the build title are painted above the text.
    column->setContentsMargins(24, 24 + 64 + 20, 24, 16);
    // The box takes the size of its layout and cannot be resized.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* about = new QLabel(ui_qstring(0), this);
    about->setWordWrap(true);
    about->setFixedWidth(400);
    column->addWidget(about);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    QPushButton* web = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    // The buttons are made without text; the template supplies their captions.
    set_captions(this, kAboutTemplate, {close, web});
    close->setDefault(true);
    connect(web, &QPushButton::clicked, this, [] { window_open_url(u16(endpoint_web_page())); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    icon_ = icon.pixmap(64, 64);
    if (festive_) {
      // Spread by multiplying: i 1 gives (53, 97), and i 10 gives (530 % 420, 970 % 400) = (110,
      // 170).
      for (int i = 0; i < 60; ++i) flakes_.push_back({(i * 53) % 420, (i * 97) % 400});
      connect(&snow_, &QTimer::timeout, this, [this] {
        // Each step moves a flake 1 right and 2 down, wrapping at the box's edges; every 50 ms
        // that is 20 steps a second.
        for (QPoint& f : flakes_) f = QPoint((f.x() + 1) % width(), (f.y() + 2) % height());
        update();
      });
      snow_.start(50);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(24, 24, icon_);
    QFont name = font();
    name.setPointSize(24);
    p.setFont(name);
    p.drawText(QRect(100, 24, width() - 124, 40), Qt::AlignVCenter, "Kestrune");
    QFont build = font();
    build.setPointSize(11);
    build.setBold(true);
    p.setFont(build);
    p.drawText(QRect(100, 64, width() - 124, 24), Qt::AlignVCenter, "Kestrune 1.3.1 BETA (build 380)");
    if (festive_) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(120, 170, 230));
      for (const QPoint& f : flakes_) p.drawEllipse(f, 2, 2);
    }
  }

 private:
  bool festive_;
  QPixmap icon_;
  QTimer snow_;
  std::vector<QPoint> flakes_;
};

}  // namespace

MainWindow* main_window() {
  return g_window;
}

MainWindow::MainWindow(WindowHost& host, QWidget* parent) : QMainWindow(parent), host_(host) {
  init_main_resources();
  g_window = this;
  set_main_owner(this);
  setWindowTitle(to_qstring(host_.title));
  setWindowIcon(load_icon("main.ico", resource_of("kestrune")));
  setAcceptDrops(true);
  g_settings.st += 1;  // program starts

  status_ = new StatusBar(this);
  setStatusBar(status_);
  view_ = new MainView(toolbar_images(), this);
  setCentralWidget(view_);
  connect(view_, &MainView::command, this, &MainWindow::run_command);
  build_menus();

  tray_ = new Tray(load_icon("tray.ico", resource_of("tray")), this);
  connect(tray_, &Tray::command, this, &MainWindow::run_command);
  connect(tray_, &Tray::toggle_requested, this, [this] {
    // A tray click shows the window (1) when tray_activate is set and the window is not on the
    // desktop; otherwise it toggles (-1).
    show_hide(g_settings.tray_activate && !visible_on_desktop() ? 1 : -1);
  });
  connect(tray_, &Tray::menu_requested, this, [this] {
    if (isVisible()) activateWindow();
  });
  connect(tray_, &Tray::tooltip_needed, this, &MainWindow::refresh);

  // The desktop session ends: the exit routine runs at once, without a question.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { exit_program(false); });
  // Each tick sets the next period itself; once the engine is down the ticks stop.
  timer_ = new Timer(this, [this] {
    timer_tick();
    // The return value tells the timer whether to keep running.
    return !exiting_ && engine_running();
  });
  // Only the first tick uses kUiFirstTickMs; tick_duties sets each later period.
  timer_->start(int(kUiFirstTickMs));
  // The hot key toggles boss mode.
  boss_key_ = new HotKey(this, [this] { show_hide(-2); });
  // register_boss_key also runs every tick, so a key changed in the settings takes effect.
  register_boss_key();
  relayout();
  refresh();
  update_tray();
}

MainWindow::~MainWindow() {
  // Only the registered window clears the global.
  if (g_window != this) return;
  g_window = nullptr;
  set_main_owner(nullptr);
}

void MainWindow::build_menus() {
  const auto run = [this](int command) { run_command(command); };
  MenuOptions options;
  options.conditions = main_menu_conditions();
  options.live_conditions = main_menu_conditions;  // the "Show" items follow their settings
  fill_menu_bar(menuBar(), main_menu(), run, options);
  // Every key press of the window and its children is looked up in the menu table first.
  install_accelerators(this, main_menu(), run);
}

// ---- Placement ----

QRect MainWindow::placement_rect() const {
  const WindowPlacement p = placement_from_blob(g_settings.mainwnd);
  std::vector<ScreenRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect r = s->geometry();
    screens.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  // A stored placement is used only when placement_usable accepts it against the screens attached
  // now.
  if (placement_usable(p, screens)) return QRect(p.x, p.y, p.width, p.height);
  // The default: two thirds of the primary screen, centred.
  const QScreen* primary = QGuiApplication::primaryScreen();
  // With no primary screen, a 1024×768 area is assumed.
  const QRect area = primary ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
  // Two thirds of the area, at least 760×520, then cut to the area: 1920×1040 gives 1280×693.
  const QSize size(std::max(760, area.width() * 2 / 3), std::max(520, area.height() * 2 / 3));
  QRect r(QPoint(0, 0), size.boundedTo(area.size()));
  r.moveCenter(area.center());
  return r;
}

void MainWindow::place_and_show() {
  const QRect r = placement_rect();
  resize(r.size());
  move(r.topLeft());
  const WindowPlacement p = placement_from_blob(g_settings.mainwnd);
  // Starting minimized or under automation marks the window hidden in the tray; it is shown
  // minimized only when there is no tray and no automation, and otherwise stays unshown.
  if (host_.start_minimized || host_.automation) {
    g_settings.mainwnd[8] |= kPlacementHidden;
    if (!tray_->available() && !host_.automation) showMinimized();
  } else {
    g_settings.mainwnd[8] &= uint8_t(~kPlacementHidden);
    if (p.flags & kPlacementMaximized)
      showMaximized();
    else
      show();
  }
  update_tray();
}

void MainWindow::store_placement() {
  // Nothing is stored while hidden, minimized or in the tray, so the blob keeps the geometry of
  // the last visible window.
  if (!isVisible() || isMinimized() || hidden_in_tray()) return;
  WindowPlacement p = placement_from_blob(g_settings.mainwnd);
  p.flags &= uint8_t(~(kPlacementMaximized | 0x2));
  // A maximized window sets only the flag, and the normal geometry stored earlier stays in place.
  if (isMaximized()) {
    p.flags |= kPlacementMaximized;
  } else {
    const QRect g = geometry();
    p.x = int16_t(g.x());
    p.y = int16_t(g.y());
    p.width = uint16_t(g.width());
    p.height = uint16_t(g.height());
  }
  placement_to_blob(p, g_settings.mainwnd);
}

void MainWindow::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  // Runs on every move and resize; store_placement decides what to keep.
  store_placement();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  store_placement();
}

// ---- Show, hide, tray, boss mode ----

bool MainWindow::hidden_in_tray() const {
  return (g_settings.mainwnd[8] & kPlacementHidden) != 0;
}

bool MainWindow::visible_on_desktop() const {
  // A window behind another program's window is not active, so a tray click brings it forward
  // instead of hiding it.
  return isVisible() && !isMinimized() && isActiveWindow();
}

// -2 toggles boss mode, 0 hides, -1 toggles, and any other value shows.
void MainWindow::show_hide(int mode) {
  if (mode == -2) {
    if (boss_mode_)
      leave_boss_mode();
    else
      enter_boss_mode();
    update_tray();
    return;
  }
  // Any other show or hide ends boss mode first.
  if (boss_mode_) leave_boss_mode();
  const bool hidden = hidden_in_tray() || !isVisible() || isMinimized();
  if (mode == 0 || (mode == -1 && !hidden)) {
    // Hiding to the tray marks the flag so that the tray icon stays shown.
    if (tray_->available()) {
      g_settings.mainwnd[8] |= kPlacementHidden;
      hide();
    } else {
      // No tray to find it in again: the task bar keeps it.
      showMinimized();
    }
  } else {
    // Refreshed before showing, so no stale figures appear.
    refresh();
    g_settings.mainwnd[8] &= uint8_t(~kPlacementHidden);
    minimized_ = false;
    if (g_settings.mainwnd[8] == kPlacementMaximized)
      showMaximized();
    else
      showNormal();
    raise();
    activateWindow();
  }
  update_tray();
}

void MainWindow::enter_boss_mode() {
  // Remembered so that leaving boss mode does not show a window that was hidden before it.
  hidden_before_boss_ = hidden_in_tray() || !isVisible();
  const std::vector<QWidget*> stack = modal_stack();
  // The top modal dialog is taken, or else any other active window.
  QWidget* modal = stack.empty() ? nullptr : stack.back();
  if (!modal) {
    QWidget* active = QApplication::activeWindow();
    if (active && active != this) modal = active;
  }
  boss_hidden_ = modal;
  // A dialog in its own event loop would end if it were hidden: it is made invisible and
  // moved off the screens instead, and put back as it was.
  if (modal) {
    // The dialog's position is kept as a property on the dialog itself.
    modal->setProperty("ke_boss_pos", modal->pos());
    modal->setWindowOpacity(0.0);
    modal->move(-32000, -32000);
  }
  hide();
  boss_mode_ = true;
}

void MainWindow::leave_boss_mode() {
  boss_mode_ = false;
  const bool dialog_back = boss_hidden_ != nullptr;
  if (boss_hidden_) {
    boss_hidden_->move(boss_hidden_->property("ke_boss_pos").toPoint());
    boss_hidden_->setWindowOpacity(1.0);
  }
  if (!hidden_before_boss_) {
    refresh();
    // When a dialog comes back, the main window shows without taking activation and the dialog is
    // raised above it, keeping the dialog in front.
    if (dialog_back) setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (dialog_back) boss_hidden_->raise();
  }
  boss_hidden_ = nullptr;
}

void MainWindow::update_tray() {
  // No tray icon in boss mode; otherwise there is one when the setting asks for it or the window
  // is hidden in the tray, so a hidden window can be reached.
  tray_->set_shown(!boss_mode_ && (g_settings.tray_show || hidden_in_tray()));
}

void MainWindow::notify(const std::u16string& text) {
  update_tray();
  if (!text.empty()) tray_->balloon(text);
}

void MainWindow::register_boss_key() {
  // The last registered setting is remembered, so the hot key is set again only when the setting
  // changes.
  if (boss_key_registered_ == g_settings.boss_key) return;
  boss_key_registered_ = g_settings.boss_key;
  boss_key_->set(parse_boss_key(g_settings.boss_key));
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (exiting_) {
    e->accept();
    return;
  }
  // Unless exiting, the close is refused and handled here: exit with the question when
  // close_to_tray is off, otherwise minimize or hide to the tray.
  e->ignore();
  if (!g_settings.close_to_tray) {
    exit_program(true);
  } else if (g_settings.minimize_to_tray) {
    showMinimized();
  } else {
    show_hide(0);
  }
}

void MainWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) {
    // The widget that had focus when the window lost activation gets it back when activation
    // returns.
    focus_memory_ = QApplication::focusWidget();
  } else if (e->type() == QEvent::ActivationChange && focus_memory_) {
    focus_memory_->setFocus();
  }
  if (e->type() != QEvent::WindowStateChange) return;
  if (isMinimized()) {
    minimized_ = true;
    // Hiding from inside the state change confuses some window managers: done next.
    if (g_settings.minimize_to_tray && tray_->available())
      QTimer::singleShot(0, this, [this] {
        // Checked again when the deferred call runs, since the window may have been restored in
        // between.
        if (isMinimized()) show_hide(0);
      });
  } else {
    minimized_ = false;
    // Leaving the minimized state stores the normal or maximized placement.
    store_placement();
  }
}

// ---- Drops ----

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Any drag with URLs is accepted; only local files are kept at the drop.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
  std::vector<std::u16string> files;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(to_u16(url.toLocalFile()));
  if (files.empty()) return;
  // The drop is accepted only when it brought at least one local file.
  e->acceptProposedAction();
  // The add may ask (the "Add new torrent" dialog, a picker, a message box): the drag
  // source is told the drop is done first, so it does not wait on our dialogs.
  post([this, files = std::move(files)] { add_files(files); });
}

void MainWindow::add_files(const std::vector<std::u16string>& files, const std::u16string& folder) {
  for (const std::u16string& f : files) {
    // Failures are reported by the add operation itself (a message box).
    TorrentId id{};
    bool existing = false;
    (void)engine_add_with_questions(f, 0, folder, &id, &existing);
  }
  // A single refresh follows all the adds.
  refresh();
}

// ---- Refresh ----

void MainWindow::relayout() {
  menuBar()->setVisible(true);
  status_->setVisible(g_settings.show_status != 0);
  view_->relayout();
}

void MainWindow::refresh() {
  const EngineStatus s = engine_status();
  StatusInputs in;
  in.disk_overloaded = s.disk_overloaded;
  in.scheduler_cell = s.scheduler_cell;
  in.listening = s.listening;
  // The UPnP port is read from an atomic that another thread may write.
  in.upnp_port = g_upnp.upnp_mapped_port.load();
  in.incoming = s.incoming;
  in.outgoing = s.outgoing;
  in.dht_enabled = s.dht_enabled;
  in.dht_bootstrap = s.dht_bootstrap;
  in.dht_nodes = s.dht_nodes;
  in.dht_lookups = s.dht_lookups;
  in.down_rate = s.down_rate;
  in.up_rate = s.up_rate;
  in.downloaded = s.total_received;
  in.uploaded = s.total_sent;
  status_->set_texts(in);
  const TrayCounts counts{s.running_incomplete, s.active_incomplete, s.running_complete,
                          s.active_complete};
  tray_->set_tooltip(to_qstring(tray_tooltip(host_.title, counts, s.down_rate, s.up_rate)));
  view_->refresh();
}

// ---- The timer ----

void MainWindow::timer_tick() {
  // A question asked from a tick runs a nested event loop in which the timer fires again;
  // that tick waits for the next period instead of asking twice.
  if (exiting_ || in_tick_) return;
  // in_tick_ is cleared only after the duties return, which covers any nested loop they run.
  in_tick_ = true;
  tick_duties();
  in_tick_ = false;
}

void MainWindow::tick_duties() {
  // A host exit request is checked before anything else and ends the tick.
  if (host_.exit_requested && host_.exit_requested()) {
    exit_program(false);
    return;
  }
  // Once the engine is shutting down the timer stops.
  if (!engine_running()) return;
  if (host_.tick) host_.tick();
  const EngineStatus s = engine_status();
  TickInputs in;
  in.tick_ms = clock_tick_ms();
  in.unix_now = clock_unix_seconds();
  // For the schedule, visible means shown, not minimized and not hidden in the tray.
  in.visible = isVisible() && !isMinimized() && !hidden_in_tray();
  in.check_update = g_settings.check_update != 0;
  in.last_update_check = host_.last_update_check ? host_.last_update_check() : 0;
  in.prevent_standby = g_settings.sys_prevent_standby != 0;
  in.any_active = s.any_active;
  in.check_assoc = g_settings.check_assoc_on_start != 0;
  in.automation = host_.automation;
  const TickDuties d = schedule_.tick(in);
  if (d.ask_association) ask_association();
  // The keep-awake state is looked at again only when d.thirtieth is set.
  if (d.thirtieth) keep_awake(d.keep_awake);
  if (d.update_check && host_.check_update) host_.check_update(false);
  if (d.refresh) refresh();
  if (host_.update_tick) host_.update_tick();
  maybe_festive_greeting();
  register_boss_key();
  // The next period comes from update_gui_every, replacing the first-tick period.
  next_tick_ms_ = ui_tick_interval(g_settings.update_gui_every);
  timer_->start(int(next_tick_ms_));
}

void MainWindow::keep_awake(bool needed) {
  if (!needed) {
    // Destroying the held descriptor closes it, which ends the sleep inhibit.
    sleep_inhibitor_.reset();
    return;
  }
  // An inhibit already held is kept.
  if (sleep_inhibitor_) return;
  // logind's sleep inhibitor: held as a descriptor until it is closed; where there is no
  // logind nothing is done.
  QDBusMessage m = QDBusMessage::createMethodCall(
      "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit");
  m << QStringLiteral("sleep") << QStringLiteral("Kestrune")
    << QStringLiteral("Torrents are transferring") << QStringLiteral("block");
  // A blocking call of up to 2000 ms; on an error or an empty reply nothing is held, and the next
  // tick that needs it tries again.
  const QDBusMessage reply = QDBusConnection::systemBus().call(m, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
  if (fd.isValid()) sleep_inhibitor_ = std::make_unique<QDBusUnixFileDescriptor>(fd);
}

void MainWindow::ask_association() {
  // Nothing is asked when the host cannot check or the files are already associated; Yes
  // associates, No stops further checks, and Cancel changes nothing.
  if (!host_.is_associated || host_.is_associated()) return;
  const int answer = window_message_box(ui_text(307), kBoxQuestion, kBoxYesNoCancel);
  if (answer == kBoxAnswerYes && host_.associate) host_.associate();
  if (answer == kBoxAnswerNo) g_settings.check_assoc_on_start = 0;
}

void MainWindow::maybe_festive_greeting() {
  FestiveInputs in;
  in.local = local_time_now();
  in.extras = g_settings.extras;
  in.automation = host_.automation;
  // A modal dialog counts as the window not being enabled.
  in.window_enabled = isEnabled() && !QApplication::activeModalWidget();
  in.mouse_x = QCursor::pos().x();
  in.prev_mouse_x = prev_mouse_x_;
  // The previous cursor x is kept so that festive_due gets this tick's and the last tick's.
  prev_mouse_x_ = in.mouse_x;
  if (!festive_due(in)) return;
  // The done flag goes into extras, which the next call hands to festive_due.
  g_settings.extras |= kExtrasFestiveDone;
  show_hide(1);
  show_about(true);
}

// ---- Commands ----

void MainWindow::post(std::function<void()> call) {
  // Queued: the call runs after the current event has been handled.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void MainWindow::exit_program(bool ask) {
  // A second exit request while one is under way or the question is open is dropped.
  if (exiting_ || exit_question_open_) return;
  if (ask && g_settings.confirm_exit) {
    exit_question_open_ = true;
    const int answer = window_message_box(ui_text(308), kBoxQuestion, kBoxOkCancel);
    exit_question_open_ = false;
    if (answer != kBoxAnswerOk) return;
  }
  exiting_ = true;
  // The timer stops first so no tick runs during shutdown, and the placement is stored before
  // hide() because store_placement needs a visible window.
  timer_->stop();
  tray_->set_shown(false);
  store_placement();
  view_->store_layouts();
  hide();
  if (host_.exit_routine) host_.exit_routine();
  QCoreApplication::quit();
}

void MainWindow::run_torrent_command(int command) {
  view_->torrent_list()->run_command(command);
}

void MainWindow::show_statistics() {
  if (host_.update_statistics) host_.update_statistics();
  const EngineStatus s = engine_status();
  StatisticsInputs in;
  in.tu = g_settings.tu;
  in.td = g_settings.td;
  in.rt = g_settings.rt;
  in.fd = g_settings.fd;
  in.st = g_settings.st;
  in.incoming = s.incoming;
  in.outgoing = s.outgoing;
  in.disk_queue = s.disk_queue;
  in.connections = s.connections;
  in.half_open = s.half_open;
  (void)window_message_box(statistics_text(in), kBoxInformation, kBoxOk);
}

void MainWindow::show_about(bool festive) {
  AboutBox box(modal_owner(), windowIcon(), festive);
  run_modal(&box);
}

void MainWindow::run_command(int command) {
  // The whole torrent command range goes to the list.
  if (command >= kCmdTorrentFirst && command <= kCmdTorrentLast) {
    run_torrent_command(command);
    return;
  }
  switch (command) {
    case kCmdShowHide:
      show_hide(-1);
      break;
    case kCmdResumeAll:
      engine_resume_all();
      refresh();
      break;
    case kCmdPauseAll:
      engine_pause_all();
      refresh();
      break;
    case kCmdTrayExit:
    case kCmdExit:
      exit_program(true);
      break;
    case kCmdAddTorrent:
    case kCmdAddTorrentAsk:
      // The "Ask" command passes true.
      add_torrent_with_picker(this, command == kCmdAddTorrentAsk);
      refresh();
      break;
    case kCmdPreferences:
      show_preferences(this);
      // Relaid out after the preferences, since the toolbar, search list or panes may have
      // changed.
      relayout();
      break;
    case kCmdAbout:
      show_about(false);
      break;
    case kCmdWebpage:
      window_open_url(u16(endpoint_web_page()));
      break;
    case kCmdCheckUpdate:
      if (host_.check_update) host_.check_update(true);
      break;
    case kCmdMaker:
      show_maker_dialog(this);
      refresh();
      break;
    case kCmdAddUrl:
      add_torrent_from_url(this);
      refresh();
      break;
    case kCmdDebugInfo:
      heap_report(log_heap_line);
      break;
    case kCmdShowDetails:
    case kCmdShowToolbar:
    case kCmdShowStatus: {
      // Each "Show" command flips its setting and relayout applies it.
      uint8_t& flag = command == kCmdShowDetails   ? g_settings.show_details
                      : command == kCmdShowToolbar ? g_settings.show_toolbar
                                                   : g_settings.show_status;
      flag = !flag;
      relayout();
      break;
    }
    case kCmdWebSearch:
      view_->web_search();
      break;
    case kCmdRss:
      // The RSS dialog opens only when the host supplies RSS state.
      if (host_.rss) show_rss_dialog(this, *host_.rss);
      break;
    case kCmdStatistics:
      show_statistics();
      break;
    default:
      break;
  }
}

}  // namespace ke
