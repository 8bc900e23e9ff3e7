/*
 * Carries out the start-up and timer services in two forms: through the window's message boxes, or
 * on stderr and in the log when there is no window. The start-up language is read straight from
 * settings.dat, falling back to the locale marker, and the chosen value is handed back to
 * start-up. The updater step keeps its retry count in a local variable that the question callback
 * receives as its user pointer. services_tick runs the update check, its reply, the download and a
 * crash-upload result through whichever UpdateUi the caller passes, so both modes share one
 * sequence.
 */
#include "app/startup_services.h"

#include <unistd.h>

#include <cstdio>

#include "app/crash_report.h"
#include "app/language.h"
#include "app/update_install.h"
#include "app/window_module.h"
#include "bencode/bencode.h"
#include "foundation/logger.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "platform/user_dirs.h"
#include "session/settings.h"

namespace ke::app {

namespace {

// Returned whenever no stored choice can be read, so select_language_from then goes by the locale.
constexpr int32_t kLanguageFromLocale = -1;
// The automatic check runs again once this many seconds passed since the last.
constexpr int64_t kUpdateCheckPeriod = 24 * 60 * 60;
// Without a window the updater answers its own question with Retry this often (10 tries
// each) before it gives up.
constexpr int kHeadlessUpdaterRetries = 2;

// The window's calls: only code that runs with a window shown reaches them.
const WindowCalls& window() {
  // The pointer is used without a null check, so each caller must run only where the window module
  // is present.
  return *window_module();
}

void print(std::u16string_view text) {
  // Every headless message gets the same prefix and its own newline, converted to UTF-8 only at
  // output.
  std::fprintf(stderr, "kestrune: %s\n", wide_to_utf8(text).c_str());
}

// The `language` value as stored, read without the settings' recovery warning (the engine's
// own load of the settings gives that once).
int32_t stored_language(const std::u16string& settings_dir) {
  if (settings_dir.empty()) return kLanguageFromLocale;
  BencValue settings;
  const int rc = benc_load_file(settings_dir + u"settings.dat", &settings);
  // A plain load and a fallback load are both accepted; any other result, such as a missing file,
  // gives the locale marker.
  if (rc != kBencLoadedFile && rc != kBencLoadedFallback) return kLanguageFromLocale;
  return dict_get_int(&settings, "language", kLanguageFromLocale);
}

void keep_crash_report(const std::u16string& dump, bool asked) {
  log_text((asked ? u"The crash report was not sent. It is kept as "
                  : u"Nobody could be asked whether to send the crash report, so it was not "
                    u"sent. It is kept as ") +
           dump + u".");
}

// Counts questions through `user`: answers 0<2 and 1<2 are Retry (counter becomes 1, then 2), and
// the third question gets 2<2, false, so the updater gives up. The busy text is printed each time.
bool updater_ask(void* user) {
  int* retries = static_cast<int*>(user);
  print(kUpdaterBusyText);
  return (*retries)++ < kHeadlessUpdaterRetries;
}

}  // namespace

int32_t select_startup_language(const std::u16string& settings_dir) {
  const LanguageSelection s = select_language_from(
      language_files(exe_path()), stored_language(settings_dir), locale_language());
  if (s.show_warning) print(ui_text(kUiLanguageErrors));
  return s.language;
}

int run_update_installer(const std::string& path) {
  int retries = 0;
  const int result = run_updater(exe_path(), u16(path), updater_ask, &retries);
  if (result == kUpdaterStartFailed) print(kUpdaterStartFailedText);
  // Only an installed result gives status 0; a failed start also prints its message, and every
  // other result gives 1.
  return result == kUpdaterInstalled ? 0 : 1;
}

void HeadlessUpdateUi::show(std::u16string_view text, UpdateIcon) {
  log_text(text);
}

UpdateAnswer HeadlessUpdateUi::ask(std::u16string_view text) {
  log_text(text);
  return kUpdateCancel;
}

void HeadlessUpdateUi::open_url(std::string_view url) {
  log_text(u16(url));
}

void WindowUpdateUi::show(std::u16string_view text, UpdateIcon icon) {
  // The icon indexes this array directly, so UpdateIcon's values must stay 0..2 in the order
  // information, warning, error.
  static constexpr WindowBoxIcon kIcons[] = {kBoxInformation, kBoxWarning, kBoxError};
  (void)window().message_box(text, kIcons[icon], kBoxOk);
}

UpdateAnswer WindowUpdateUi::ask(std::u16string_view text) {
  // Any answer but Yes or No, such as a closed box, counts as Cancel.
  switch (window().message_box(text, kBoxQuestion, kBoxYesNoCancel)) {
    case kBoxAnswerYes:
      return kUpdateYes;
    case kBoxAnswerNo:
      return kUpdateNo;
    default:
      return kUpdateCancel;
  }
}

void WindowUpdateUi::open_url(std::string_view url) {
  window().open_url(u16(url));
}

void WindowUpdateUi::notify_new_version() {
  window().notify(256, u"");
}

// _exit ends the process at once, without atexit handlers or flushing stdio buffers.
void WindowUpdateUi::quit_now() {
  ::_exit(0);
}

void ask_crash_upload_in_window(const std::u16string& dump) {
  if (window().message_box(crash_submit_question(dump), kBoxError, kBoxYesNo) == kBoxAnswerYes)
    start_crash_upload(dump);
  else
    keep_crash_report(dump, true);
}

void ask_crash_upload_on_terminal(const std::u16string& dump) {
  // Both must be terminals, because the question goes to stderr and the answer comes from stdin.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
    keep_crash_report(dump, false);
    return;
  }
  std::string question = wide_to_utf8(crash_submit_question(dump));
  // Removes the first byte of each CRLF pair, so lines end in a plain newline. The search resumes
  // at the kept newline.
  for (size_t at = question.find("\r\n"); at != std::string::npos; at = question.find("\r\n", at))
    question.erase(at, 1);
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char answer[64] = {};
  // End of input counts as No, and only a first character y or Y counts as Yes: "yes" passes, "ny"
  // does not.
  const bool yes = std::fgets(answer, sizeof answer, stdin) &&
                   (answer[0] == 'y' || answer[0] == 'Y');
  if (yes)
    start_crash_upload(dump);
  else
    keep_crash_report(dump, true);
}

void services_tick(UpdateUi& ui) {
  // A check made at time T is repeated on the first tick at or after T+86400, but only while the
  // setting is on.
  if (g_settings.check_update && unix_time_now() - last_update_check() >= kUpdateCheckPeriod)
    start_update_check(kUpdateAutomatic);
  if (update_check_pending()) handle_update_reply(ui);
  if (update_download_pending()) handle_update_download(ui);
  std::u16string crash_message;
  if (take_crash_upload_message(&crash_message)) ui.show(crash_message, kUpdateIconError);
}

}  // namespace ke::app
