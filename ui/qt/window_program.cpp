/*
 * Brings up the Qt application and the main window for the host record, runs the event loop and
 * returns its status. Engine notifications and the public window_* calls reach the GUI thread only
 * through MainWindow::post. Each posted lambda looks the window up again with main_window(), since
 * the window may be gone by the time it runs. The engine notify hook is set once the window exists
 * and cleared before the window goes out of scope. Two socket notifiers pass readable instance and
 * wake descriptors on to the host's callbacks.
 */
#include "ui/qt/window_program.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "foundation/logger.h"
#include "foundation/ui_strings.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/main_commands.h"
#include "ui/qt/dialogs/add_dialogs.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/qt/main_window.h"

namespace ke {

namespace {

// Network thread, engine lock held: only the record is handed on.
void on_engine_notify(int kind, const TorrentId& id) {
  MainWindow* w = main_window();
  if (!w) return;
  // kind and id are captured by value, because the caller's id reference need not outlive this
  // call.
  w->post([kind, id] {
    MainWindow* window = main_window();
    // The setting is read when the posted call runs, so turning notifications off also drops those
    // already queued.
    if (!window || !g_settings.notify_complete) return;
    TorrentSnapshot snap;
    // A torrent removed meanwhile says nothing.
    if (!engine_snapshot(id, &snap)) return;
    window->notify(notification_text(kind, snap.name, snap.error_text));
  });
}

}  // namespace

int run_window_program(WindowHost& host, int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Kestrune");
  // The loop keeps running with no visible window, so hiding the window does not end the program.
  app.setQuitOnLastWindowClosed(false);

  // Asked only on a first start that is not for automation, and before the main window exists.
  // create_shortcuts runs only on Yes and only if the host set it.
  if (host.first_run && !host.automation &&
      window_message_box(ui_text(306), kBoxQuestion, kBoxYesNo) == kBoxAnswerYes &&
      host.create_shortcuts)
    host.create_shortcuts();

  MainWindow window(host);
  // The add operation asks its questions through the window from now on.
  install_add_questions();
  // Installed only after the window and the add questions exist, so a notification always finds a
  // window to post to.
  engine_set_notify(on_engine_notify);

  // Declared after window, so both are destroyed before it. Their connections also use window as
  // context.
  std::unique_ptr<QSocketNotifier> socket, wake;
  if (host.socket_fd >= 0 && host.serve_socket) {
    socket = std::make_unique<QSocketNotifier>(host.socket_fd, QSocketNotifier::Read);
    // Capturing host and window by reference holds because the notifiers die within this function.
    QObject::connect(socket.get(), &QSocketNotifier::activated, &window, [&host, &window] {
      host.serve_socket();
      // An automation exit request ends the program at once.
      if (host.exit_requested && host.exit_requested()) window.timer_tick();
    });
  }
  if (host.wake_fd >= 0 && host.on_wake) {
    wake = std::make_unique<QSocketNotifier>(host.wake_fd, QSocketNotifier::Read);
    QObject::connect(wake.get(), &QSocketNotifier::activated, &window, [&host, &window] {
      host.on_wake();
      // A signal or an automation exit sets the request; the window ends at once.
      if (host.exit_requested && host.exit_requested()) window.timer_tick();
    });
  }
  window.place_and_show();
  // A zero-delay single shot runs window_shown on the loop's first pass, after place_and_show.
  if (host.window_shown) QTimer::singleShot(0, &window, host.window_shown);
  const int status = app.exec();
  // Cleared before window is destroyed at the end of this scope.
  engine_set_notify(nullptr);
  return status;
}

void window_hand_off(const std::u16string& file, const std::u16string& folder) {
  MainWindow* w = main_window();
  if (!w) return;
  w->post([file, folder] {
    MainWindow* window = main_window();
    if (!window) return;
    if (g_settings.activate_on_file) window->show_hide(1);
    if (!file.empty()) window->add_files({file}, folder);
  });
}

void window_show(int mode) {
  MainWindow* w = main_window();
  if (!w) return;
  w->post([mode] {
    if (MainWindow* window = main_window()) window->show_hide(mode);
  });
}

void window_notify(int kind, std::u16string_view name) {
  MainWindow* w = main_window();
  if (!w) return;
  // The view is copied into an owned string, because the caller's text need not outlive the call.
  w->post([kind, name = std::u16string(name)] {
    MainWindow* window = main_window();
    if (!window || !g_settings.notify_complete) return;
    window->notify(notification_text(kind, name, u""));
  });
}

int window_message_box(std::u16string_view text, WindowBoxIcon icon, WindowBoxButtons buttons) {
  // Both tables are indexed by the enum values, so their order must match WindowBoxIcon and
  // WindowBoxButtons, and icon and buttons must be valid members.
  static constexpr MessageKind kIcons[] = {kMbIconInformation, kMbIconWarning, kMbIconError,
                                           kMbIconQuestion};
  static constexpr MessageKind kButtons[] = {kMbOk, kMbOkCancel, kMbYesNo, kMbYesNoCancel,
                                             kMbRetryCancel};
  switch (message_box_text(kIcons[icon] | kButtons[buttons], to_qstring(text))) {
    case kIdOk:
      return kBoxAnswerOk;
    case kIdYes:
      return kBoxAnswerYes;
    case kIdNo:
      return kBoxAnswerNo;
    case kIdRetry:
      return kBoxAnswerRetry;
    // Any other result reads as Cancel.
    default:
      return kBoxAnswerCancel;
  }
}

void window_open_url(std::u16string_view url) {
  if (!QDesktopServices::openUrl(QUrl(to_qstring(url)))) log(u"Unable to open '%s'.", std::u16string(url));
}

const WindowCalls& window_calls() {
  // The order follows the fields of WindowCalls. The function-local static gives one record for
  // the module's lifetime.
  static constexpr WindowCalls kCalls{run_window_program, window_hand_off,    window_show,
                                      window_notify,      window_message_box, window_open_url};
  return kCalls;
}

}  // namespace ke
