// The main window: menu bar, the main view (toolbar, search box, torrent list, detail tabs),
// status bar, tray icon, boss key, the user-interface timer, and the mailbox through which
// other threads and a second start reach the GUI thread.
//
// GUI thread. Other threads only call `post` (a queued call).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/main_commands.h"

class QDBusUnixFileDescriptor;

namespace ke {

struct WindowHost;
class HotKey;
class MainView;
class StatusBar;
class Timer;
class Tray;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(WindowHost& host, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The window at its saved placement (the default when it has none or lies on no screen),
  // shown unless started minimised or for automation.
  void place_and_show();

  // 1 show and activate, 0 hide to the tray, -1 toggle, -2 toggle boss mode.
  void show_hide(int mode);
  void refresh();
  void relayout();
  // The tray icon brought up to date; a non-empty text also shows a balloon.
  void notify(const std::u16string& text);
  void run_command(int command);
  // Adds .torrent files as the add operation does, then refreshes.
  void add_files(const std::vector<std::u16string>& files, const std::u16string& folder = {});

  // Any thread: runs `call` on the GUI thread later; never waits.
  void post(std::function<void()> call);

  // One tick of the user-interface timer (the timer calls it; tests too).
  void timer_tick();
  [[nodiscard]] uint32_t next_tick_ms() const { return next_tick_ms_; }

  [[nodiscard]] bool hidden_in_tray() const;
  [[nodiscard]] bool boss_mode() const { return boss_mode_; }
  [[nodiscard]] Tray* tray() { return tray_; }
  [[nodiscard]] MainView* view() { return view_; }
  [[nodiscard]] StatusBar* status() { return status_; }
  // Where the current placement would put the window: the saved one or the default.
  [[nodiscard]] QRect placement_rect() const;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void build_menus();
  void update_tray();
  void enter_boss_mode();
  void leave_boss_mode();
  void register_boss_key();
  void store_placement();
  void ask_association();
  void tick_duties();
  void keep_awake(bool needed);
  void maybe_festive_greeting();
  void exit_program(bool ask);
  void run_torrent_command(int command);
  void show_statistics();
  void show_about(bool festive);
  [[nodiscard]] bool visible_on_desktop() const;

  WindowHost& host_;
  MainView* view_ = nullptr;
  StatusBar* status_ = nullptr;
  Tray* tray_ = nullptr;
  Timer* timer_ = nullptr;
  uint32_t next_tick_ms_ = kUiFirstTickMs;
  UiTickSchedule schedule_;
  bool minimized_ = false;
  bool boss_mode_ = false;
  bool hidden_before_boss_ = false;
  QPointer<QWidget> boss_hidden_;
  QPointer<QWidget> focus_memory_;
  bool exit_question_open_ = false;
  bool exiting_ = false;
  bool in_tick_ = false;
  std::optional<int> prev_mouse_x_;
  HotKey* boss_key_ = nullptr;
  int32_t boss_key_registered_ = -1;
  std::unique_ptr<QDBusUnixFileDescriptor> sleep_inhibitor_;
};

// The window while it runs (null otherwise).
[[nodiscard]] MainWindow* main_window();

}  // namespace ke
