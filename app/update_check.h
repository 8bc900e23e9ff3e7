// The update check and the offered download, driven by the user-interface timer.
//
// start_update_check sends the request through the HTTP client; its completion (network
// thread) only fills the check record. The timer sees update_check_pending() and calls
// handle_update_reply, which shows the server's message, opens its web page, verifies an
// offer and, when the user agrees, starts the download. Its completion checks size and
// digest; the timer sees update_download_pending() and calls handle_update_download, which
// starts the updater and asks for the exit routine.
//
// GUI thread, except where a function says otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/update.h"

namespace ke {

// A verified offer that this user may not install (the executable or its folder is not
// theirs to write: a package manager's or an administrator's copy). Shown as information on
// a manual check, and on an automatic one once per offered version.
inline constexpr char16_t kUpdateNotReplaceableText[] =
    u"A new version of Kestrune is available, but this copy of Kestrune cannot be replaced "
    u"from here: it was installed by the system's package manager or an administrator. "
    u"Please update it there.";

enum UpdateIcon : int { kUpdateIconInformation, kUpdateIconWarning, kUpdateIconError };
enum UpdateAnswer : int { kUpdateYes, kUpdateNo, kUpdateCancel };

// What the check needs of the window (the window issue implements it with message boxes
// captioned "Kestrune", the browser, the tray and the message loop).
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  virtual void show(std::u16string_view text, UpdateIcon icon) = 0;
  // Yes/No/Cancel with the question icon.
  virtual UpdateAnswer ask(std::u16string_view text) = 0;
  virtual void open_url(std::string_view url) = 0;
  virtual bool in_foreground() = 0;
  // The "New version" notification (UI string 517).
  virtual void notify_new_version() = 0;
  // "die": end the message loop at once, without the exit routine.
  virtual void quit_now() = 0;
  // The updater runs: run the exit routine.
  virtual void exit_for_update() = 0;
};

// Sends the check unless one is running (mode kUpdateAutomatic or kUpdateManual). Takes the
// engine lock. The daily check compares last_update_check() with the time.
void start_update_check(int mode);
[[nodiscard]] int64_t last_update_check();  // Unix seconds, 0 before the first

[[nodiscard]] bool update_check_pending();
// `exe` is the running executable (empty: this process's); an offer is not taken up when
// the user cannot replace it (installed by a package manager).
void handle_update_reply(UpdateUi& ui, std::u16string_view exe = {});

[[nodiscard]] bool update_download_pending();
[[nodiscard]] bool update_download_running();
void handle_update_download(UpdateUi& ui, std::u16string_view exe = {});

// Tests verify offers with a key pair of their own; null restores ours.
void set_update_key_for_test(const UpdateKey* key);

}  // namespace ke
