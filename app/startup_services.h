// The application services as start-up and the timer call them: the language chosen before
// the engine starts, the self-update installer step, the question whether to send a crash
// report, and the update check's messages and the crash-report upload's result: in the
// window's message boxes, or without a window on stderr and in the log.
//
// Main thread (the window's thread when there is one).
#pragma once

#include <cstdint>
#include <string>

#include "app/update_check.h"

namespace ke::app {

// Selects the user-interface language before any engine thread reads a text: the `language`
// value of the settings folder's settings.dat (or its .new / .old), else the locale's. Returns
// the value the setting must take (start-up hands it to the engine's settings); a translation
// file with problems is reported on stderr.
[[nodiscard]] int32_t select_startup_language(const std::u16string& settings_dir);

// The updater step of "/AUTOUPDATE <path>": installs this executable over `path` and starts
// it. Without a window nobody can answer the question of a program that does not end: the
// question goes to stderr and the updater keeps trying a while longer before it gives up.
// Returns the process's exit status (0 once installed).
[[nodiscard]] int run_update_installer(const std::string& path);

// What the update check needs of the user without a window: messages go to stderr and the
// log, a web page is named rather than opened, a question is left unanswered (Cancel: an
// offer that asks first is not downloaded and not declined), and the end of the program
// ("die", or the updater running) is asked of the main loop through `request_exit`.
class HeadlessUpdateUi final : public UpdateUi {
 public:
  explicit HeadlessUpdateUi(void (*request_exit)()) : request_exit_(request_exit) {}
  void show(std::u16string_view text, UpdateIcon icon) override;
  UpdateAnswer ask(std::u16string_view text) override;
  void open_url(std::string_view url) override;
  bool in_foreground() override { return true; }
  void notify_new_version() override {}
  void quit_now() override { request_exit_(); }
  void exit_for_update() override { request_exit_(); }

 private:
  void (*request_exit_)();
};

// What the update check needs of the window: its message boxes, the browser, the "New
// version" notification; "die" ends the process at once, and the updater's start asks the
// main loop for the exit routine through `request_exit`.
class WindowUpdateUi final : public UpdateUi {
 public:
  explicit WindowUpdateUi(void (*request_exit)()) : request_exit_(request_exit) {}
  void show(std::u16string_view text, UpdateIcon icon) override;
  UpdateAnswer ask(std::u16string_view text) override;
  void open_url(std::string_view url) override;
  bool in_foreground() override { return true; }
  void notify_new_version() override;
  void quit_now() override;
  void exit_for_update() override { request_exit_(); }

 private:
  void (*request_exit_)();
};

// A recovery start's report ("/RECOVER DUMP"): crash_submit_question asks whether to send it,
// and only Yes starts the upload. With a window its box asks (Yes/No); without one the
// terminal asks (y/N, No by default) when standard input and error are terminals. Where
// nobody can be asked, or the answer is No, nothing is sent and the log (echoed on stderr
// without a window) says where the report is kept.
void ask_crash_upload_in_window(const std::u16string& dump);
void ask_crash_upload_on_terminal(const std::u16string& dump);

// The timer's share of the services: the daily update check while `check_update` is set,
// the check's reply and the offered download, and a failed crash-report upload (once, as an
// error through `ui`).
void services_tick(UpdateUi& ui);

}  // namespace ke::app
