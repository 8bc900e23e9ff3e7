// Installing a downloaded update. The running program writes the new executable to a
// temporary file and starts it as the updater ("/AUTOUPDATE" and the running program's
// path); once the updater holds its lock file the program exits. The updater waits until
// no process runs the old executable, puts itself in its place (a copy beside it, renamed
// over it, so the file is never half written), starts the new program and leaves a small
// shell script behind that deletes the updater's file and then itself.
//
// GUI thread (start_updater) and the updater process's main thread (run_updater).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

// In the temporary folder: the updater's lock "kestrune-updater-<uid>.lock" (flock), its
// clean-up script "ke.sh" and the downloaded updater "ket??????".

// True while a process holds the updater's lock.
[[nodiscard]] bool updater_running();

// Writes `bytes` to a new executable temporary file, starts it as the updater of
// `running_exe` and waits for its lock (up to `tries` × `interval_ms`), or for its exit
// with status 0 (the updater found nothing running the old program and installed at
// once). True: the caller runs the exit routine now. False: the file is gone again; the
// caller shows UI string 290.
[[nodiscard]] bool start_updater(const uint8_t* bytes, size_t length,
                                 std::u16string_view running_exe, int tries = 50,
                                 uint32_t interval_ms = 100);

// True while a process runs the executable at `path`.
[[nodiscard]] bool executable_in_use(std::u16string_view path);

// The updater's texts (it runs before any language is loaded), in boxes captioned
// "Kestrune": the question after it has waited too long (Retry/Cancel, warning icon), and
// the failure to start the new program (error icon).
inline constexpr char16_t kUpdaterBusyText[] =
    u"The Kestrune updater is trying to install the update, but the Kestrune process is still "
    u"running (It's probably trying to connect to the tracker). Please kill it and click Retry "
    u"to try again.";
inline constexpr char16_t kUpdaterStartFailedText[] =
    u"Kestrune update failed. Unable to start the new process.";

// Asks kUpdaterBusyText: true for Retry.
using UpdaterAsk = bool (*)(void* user);

enum UpdaterResult : int {
  kUpdaterInstalled = 0,    // replaced and the new program started
  kUpdaterGaveUp = 1,       // the user cancelled while the old program still ran
  kUpdaterStartFailed = 2,  // replaced, but the new program did not start (the caller shows
                            // kUpdaterStartFailedText)
  kUpdaterLocked = 3,       // another updater holds the lock
};
// The updater step: `self` is this executable (the new version), `target` the old one.
// Tries every `interval_ms`; asks after 26 failed tries, then after every 10 more. The
// process should exit with status 0 after kUpdaterInstalled and non-zero otherwise.
[[nodiscard]] int run_updater(std::u16string_view self, std::u16string_view target, UpdaterAsk ask,
                              void* user, uint32_t interval_ms = 500);

// The clean-up script: deletes `updater` until it is gone, then the script at `script`.
[[nodiscard]] std::string updater_script_text(std::u16string_view updater,
                                              std::u16string_view script);

}  // namespace ke
