/*
 * Runs the update check and the offered download as two hand-offs from the network thread to the
 * GUI thread. start_update_check and start_download send HTTP requests. Their completions,
 * on_check_done and on_download_done, fill a global record and publish it with a release store of
 * its atomic state or result. The GUI timer polls the pending functions, and each handle function
 * takes the value with an acquire exchange that resets it, so each reply or download is handled
 * once. handle_update_reply verifies an offer before take_offer may start a download, and
 * handle_update_download passes the checked bytes to start_updater.
 */
#include "app/update_check.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "app/update_install.h"
#include "foundation/endpoints.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/http_client.h"
#include "net/engine.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"
#include "session/settings.h"

namespace ke {
namespace {

// UI strings.
constexpr int kUiCannotContact = 285;
constexpr int kUiDownloadProblem = 286;
constexpr int kUiCannotStartUpdater = 290;
constexpr int kUiCannotVerify = 291;

// Values of the check record's state: none until a completion stores received or failed, and
// handle_update_reply swaps it back to none.
enum : int { kCheckNone = 0, kCheckReceived = 1, kCheckFailed = 2 };

// The check: `state` is stored last by the network thread (release) and read first by the
// GUI thread (acquire), so the rest is complete when the timer sees it.
struct UpdateCheckRecord {
  std::atomic<int> state{kCheckNone};
  // Set by start_update_check's exchange and cleared by the completion, so a second request is
  // sent only after the first one has completed.
  std::atomic<bool> running{false};
  // Read by handle_update_reply: a failed check or an unverifiable offer is shown only when this
  // is kUpdateManual.
  int mode = 0;
  UpdateReply reply;
  // Stamped when the request is sent, not when the reply arrives, so a failed check still counts
  // for last_update_check.
  int64_t checked_at = 0;
};

// The download: `url` non-empty while one runs (GUI thread only); `result` 0 while running,
// else the received length or -1, stored last by the network thread.
struct UpdateDownloadRecord {
  std::string url;
  std::string sha;
  int64_t size = 0;
  int32_t version = 0;
  // Filled by the completion only when size and digest match, and moved out by
  // handle_update_download.
  std::string bytes;
  std::atomic<int64_t> result{0};
};

UpdateCheckRecord g_check;
UpdateDownloadRecord g_download;
// When non-null, verification uses this key instead of update_key().
const UpdateKey* g_key_override = nullptr;

// An empty exe means this process's own executable.
std::u16string program(std::u16string_view exe) {
  return exe.empty() ? exe_path() : std::u16string(exe);
}

// Whether this user may replace the executable: the file and its folder are writable (the
// update is renamed into place).
bool replaceable(const std::u16string& exe) {
  std::string path = path_to_native(exe);
  // Everything up to and including the last slash, so "/opt/ke/kestrune" gives "/opt/ke/". Without
  // a slash, rfind gives npos, npos + 1 wraps to 0, the folder is empty and is checked as ".".
  std::string dir = path.substr(0, path.rfind('/') + 1);
  return ::access(path.c_str(), W_OK) == 0 && ::access(dir.empty() ? "." : dir.c_str(), W_OK) == 0;
}

// Network thread.
void on_check_done(void*, const char16_t* error, uint8_t* body, uint32_t length) {
  // A transport error, a missing body and an unparsable reply all end as kCheckFailed. The parse
  // writes straight into g_check.reply, which the GUI thread reads only after the acquire.
  bool ok = !error && body && parse_update_reply(body, length, &g_check.reply);
  mem_free(body);
  // Cleared before the release store of state, so a GUI thread that sees the state also sees
  // running false.
  g_check.running.store(false, std::memory_order_relaxed);
  g_check.state.store(ok ? kCheckReceived : kCheckFailed, std::memory_order_release);
}

// Network thread.
void on_download_done(void*, const char16_t* error, uint8_t* body, uint32_t length) {
  // A verified offer has a non-zero size and the body must match it, so a good result is a
  // positive length and never the 0 that means still running.
  bool ok = !error && body && update_download_ok(body, length, g_download.sha, g_download.size);
  if (ok) g_download.bytes.assign(reinterpret_cast<const char*>(body), length);
  mem_free(body);
  g_download.result.store(ok ? int64_t(length) : -1, std::memory_order_release);
}

void start_download(const UpdateReply& r) {
  g_download.url = r.offer_url;
  g_download.sha = r.offer_sha;
  g_download.size = r.offer_size;
  g_download.version = r.offer_version;
  g_download.bytes.clear();
  // Reset before the request goes out, so the completion's store is the only later write.
  g_download.result.store(0, std::memory_order_relaxed);
  EngineLock lock;
  (void)http_get(g_download.url, nullptr, on_download_done);
}

// The offer of a verified reply.
void take_offer(UpdateUi& ui, const UpdateReply& r) {
  // Without a message the download starts unasked. With one, No records the version in dw, and
  // Cancel skips only this time.
  if (r.has_offer_message) {
    if (!ui.in_foreground()) ui.notify_new_version();
    UpdateAnswer answer = ui.ask(ansi_to_wide(r.offer_message.c_str()));
    if (answer == kUpdateNo) g_settings.dw = r.offer_version;
    if (answer != kUpdateYes) return;
  }
  start_download(r);
}

}  // namespace

void set_update_key_for_test(const UpdateKey* key) {
  g_key_override = key;
}

void start_update_check(int mode) {
  // The exchange makes a second call a no-op until on_check_done clears running.
  if (g_check.running.exchange(true)) return;
  g_check.mode = mode;
  g_check.checked_at = unix_time_now();
  std::string url = std::string("http://") + endpoint_update_host() +
                    update_request_path(mode, g_settings.dw, g_settings.k, locale_language(),
                                        locale_country(), os_version_word());
  EngineLock lock;
  (void)http_get(url, nullptr, on_check_done);
}

int64_t last_update_check() {
  return g_check.checked_at;
}

bool update_check_pending() {
  return g_check.state.load(std::memory_order_acquire) != kCheckNone;
}

void handle_update_reply(UpdateUi& ui, std::u16string_view exe) {
  // Taking the state and resetting it to none in one step keeps a repeated timer call from
  // handling the same reply twice.
  int state = g_check.state.exchange(kCheckNone, std::memory_order_acquire);
  if (state == kCheckNone) return;
  bool manual = g_check.mode == kUpdateManual;
  if (state == kCheckFailed) {
    if (manual) ui.show(ui_text(kUiCannotContact), kUpdateIconWarning);
    return;
  }
  const UpdateReply& r = g_check.reply;
  if (r.has_info) {
    // An infotype of 0 gives information, 1 gives a warning, and any other value, negative ones
    // included, gives an error.
    UpdateIcon icon = r.infotype == 0   ? kUpdateIconInformation
                      : r.infotype == 1 ? kUpdateIconWarning
                                        : kUpdateIconError;
    ui.show(ansi_to_wide(r.info.c_str()), icon);
  }
  // Only a url that starts with "http" is opened. An empty url or any other scheme is ignored.
  if (r.url.rfind("http", 0) == 0) ui.open_url(r.url);
  // An offer is ignored while a download still runs, that is while g_download.url is non-empty.
  if (r.has_offer && g_download.url.empty()) {
    if (!verify_update_offer(r, g_key_override ? *g_key_override : update_key())) {
      if (manual) ui.show(ui_text(kUiCannotVerify), kUpdateIconWarning);
    } else if (replaceable(program(exe))) {
      take_offer(ui, r);
    } else if (manual || g_settings.dw != r.offer_version) {
      // Not ours to replace: the user only learns of the version, once (like a declined
      // offer, it goes to `dw`).
      ui.show(kUpdateNotReplaceableText, kUpdateIconInformation);
      // Storing the version in dw makes the automatic branch above skip this notice when the same
      // version is offered again.
      g_settings.dw = r.offer_version;
    }
  }
  // The server's k replaces the stored one and goes back to it in the k query of the next check.
  if (r.has_k) g_settings.k = r.k;
  if (r.die != 0) ui.quit_now();
}

bool update_download_pending() {
  return g_download.result.load(std::memory_order_acquire) != 0;
}

bool update_download_running() {
  return !g_download.url.empty();
}

void handle_update_download(UpdateUi& ui, std::u16string_view exe) {
  // Resetting to 0 here means each finished download is handled once.
  int64_t result = g_download.result.exchange(0, std::memory_order_acquire);
  if (result == 0) return;
  if (result < 0) {
    ui.show(ui_text(kUiDownloadProblem), kUpdateIconWarning);
  } else {
    // dw takes the downloaded version before the updater is started, whether or not it starts.
    g_settings.dw = g_download.version;
    // Moved out so the record keeps no copy of the executable once it has been handed over.
    std::string bytes = std::move(g_download.bytes);
    if (start_updater(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), program(exe))) {
      ui.exit_for_update();
    } else {
      ui.show(ui_text(kUiCannotStartUpdater), kUpdateIconWarning);
    }
  }
  // Clearing url ends the running download in both outcomes, so handle_update_reply can take up a
  // new offer.
  g_download.url.clear();
}

}  // namespace ke
