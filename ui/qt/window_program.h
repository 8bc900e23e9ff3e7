// The program with its window: start-up calls run_window_program when a display is present
// and the program does not run for automation. It makes the application object, the main
// window at its saved placement, and spins the event loop until the exit routine has run.
//
// The program's own duties stay with the program: it hands them in as a host record, and
// the window calls them at the right moments (the periodic tick from the user-interface
// timer, the instance socket when it is readable, the exit routine from Exit).
//
// GUI (main) thread, except where a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rss/rss.h"

namespace ke {

struct WindowHost {
  std::u16string title;         // the window title
  bool first_run = false;       // the settings folder was created by this start
  bool start_minimized = false;
  bool automation = false;

  // The program's periodic duties (scheduler, statistics, start-up file, resume.dat, the
  // auto-load folder, feeds): once per user-interface timer tick.
  std::function<void()> tick;
  // The instance socket: called whenever `socket_fd` is readable.
  int socket_fd = -1;
  std::function<void()> serve_socket;
  // Finished URL downloads and feed fetches: called whenever `wake_fd` is readable.
  int wake_fd = -1;
  std::function<void()> on_wake;
  // True once the program asked to end (automation exit, a signal): the window then runs
  // the exit routine.
  std::function<bool()> exit_requested;
  // Saves what must survive and takes the engine down. The window is gone afterwards.
  std::function<void()> exit_routine;
  // The lifetime statistics brought up to date (the statistics box shows them).
  std::function<void()> update_statistics;
  // Update check: start one (manual: the user asked), and the timer's look at its results.
  std::function<void(bool manual)> check_update;
  std::function<void()> update_tick;
  std::function<int64_t()> last_update_check;
  // .torrent files and this program; shortcuts on the desktop and in the menu.
  std::function<bool()> is_associated;
  std::function<void()> associate;
  std::function<void()> create_shortcuts;
  // The RSS downloader's feeds, filters and history (the program's own record).
  RssState* rss = nullptr;
  // Runs once in the event loop after the window first shows (a crash-recovery start asks
  // there whether to send the report). May be empty.
  std::function<void()> window_shown;
};

// Runs the window until the exit routine ends it; returns the exit status.
int run_window_program(WindowHost& host, int argc, char** argv);

// While the window runs (null host otherwise nothing happens). Any thread: each posts a
// queued call to the GUI thread and returns at once.
// A hand-off from a second start: activate when activate_on_file, then add the file.
void window_hand_off(const std::u16string& file, const std::u16string& folder);
// Automation's show/hide request (mode 1 show, 0 hide, -1 toggle, -2 boss mode).
void window_show(int mode);
// A notification for the tray (kind as ui/main_commands.h NotifyKind).
void window_notify(int kind, std::u16string_view name);

// Message boxes owned by the window (GUI thread), for the program's own questions.
enum WindowBoxIcon : int { kBoxInformation, kBoxWarning, kBoxError, kBoxQuestion };
enum WindowBoxButtons : int { kBoxOk, kBoxOkCancel, kBoxYesNo, kBoxYesNoCancel, kBoxRetryCancel };
enum WindowBoxAnswer : int { kBoxAnswerOk, kBoxAnswerCancel, kBoxAnswerYes, kBoxAnswerNo, kBoxAnswerRetry };
int window_message_box(std::u16string_view text, WindowBoxIcon icon, WindowBoxButtons buttons);
// Opens a web page in the desktop's browser.
void window_open_url(std::u16string_view url);

// The window's entry points as one record. The program keeps the window in a module of its
// own, loaded only when it shows one, and reaches it through this record alone; the module
// exports it under kWindowCallsSymbol as `const WindowCalls* (*)()`.
struct WindowCalls {
  int (*run)(WindowHost& host, int argc, char** argv);
  void (*hand_off)(const std::u16string& file, const std::u16string& folder);
  void (*show)(int mode);
  void (*notify)(int kind, std::u16string_view name);
  int (*message_box)(std::u16string_view text, WindowBoxIcon icon, WindowBoxButtons buttons);
  void (*open_url)(std::u16string_view url);
};
inline constexpr char kWindowCallsSymbol[] = "kestrune_window_calls";
[[nodiscard]] const WindowCalls& window_calls();

}  // namespace ke
