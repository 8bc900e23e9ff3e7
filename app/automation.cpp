#include "app/automation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace ke::app {

namespace {

enum : int32_t {
  kCmdExit = 1,
  kCmdAdd,
  kCmdAct,
  kCmdList,
  kCmdGetSetting,
  kCmdSetSetting,
  kCmdApply,
  kCmdShow,
  kCmdDownloadUrl,
};

// Writes the reply into an existing file from its start. Never creates one, and never
// follows a symbolic link at the last component.
int32_t write_reply(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kAutoReplyFile;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = done == text.size() && ::close(fd) == 0;
  return ok ? kAutoOk : kAutoReplyFile;
}

int32_t act(const AutomationRequest& q, TorrentHandles& handles) {
  static constexpr TorrentAction kActions[] = {TorrentAction::kStart, TorrentAction::kStop,
                                               TorrentAction::kPause,
                                               TorrentAction::kRemoveWithData};
  TorrentId id;
  if (!handles.lookup(q.handle, &id)) return kAutoNoSuchTorrent;
  if (q.argument < 1 || q.argument > 4) {
    // Not an action: the torrent is left alone.
    TorrentSnapshot s;
    return engine_snapshot(id, &s) ? kAutoUnknown : kAutoNoSuchTorrent;
  }
  return engine_act(id, kActions[q.argument - 1]) ? kAutoOk : kAutoNoSuchTorrent;
}

int32_t list(const AutomationRequest& q, TorrentHandles& handles) {
  std::vector<ListRow> rows;
  for (const TorrentId& id : engine_list()) {
    TorrentSnapshot s;
    if (!engine_snapshot(id, &s)) continue;
    ListRow r;
    r.handle = handles.handle_of(id);
    r.first_piece_hash = s.first_piece_hash;
    r.total_size = s.total_size;
    r.progress = s.progress;
    r.up_rate = s.up_rate;
    r.down_rate = s.down_rate;
    r.eta = s.eta;
    r.state = s.state;
    r.name = wide_to_utf8(s.name);
    rows.push_back(std::move(r));
  }
  return write_reply(q.reply_file, list_reply(rows));
}

int32_t add(const AutomationRequest& q, TorrentHandles& handles) {
  TorrentId id;
  bool existing = false;
  if (!engine_add_torrent_quiet(u16(q.text_a), u16(q.text_b), &id, &existing)) return 0;
  return int32_t(handles.handle_of(id));
}

}  // namespace

uint32_t TorrentHandles::handle_of(const TorrentId& id) {
  const auto it = by_id_.find(id);
  if (it != by_id_.end()) return it->second;
  const uint32_t h = next_++;
  by_id_.emplace(id, h);
  by_handle_.emplace(h, id);
  return h;
}

bool TorrentHandles::lookup(uint32_t handle, TorrentId* id) const {
  const auto it = by_handle_.find(handle);
  if (it == by_handle_.end()) return false;
  *id = it->second;
  return true;
}

const char* state_word(uint8_t state) {
  if (state & kStateChecking) return "checking";
  if (state & kStateRunning) return state & kStatePaused ? "paused" : "started";
  return state & kStateQueued ? "queued" : "stopped";
}

std::string list_reply(const std::vector<ListRow>& rows) {
  if (rows.empty()) return std::string(1, '\0');
  std::string out;
  char line[256];
  for (const ListRow& r : rows) {
    const uint8_t* h = r.first_piece_hash.data();
    auto word = [h](int i) {
      return unsigned(h[4 * i]) << 24 | unsigned(h[4 * i + 1]) << 16 | unsigned(h[4 * i + 2]) << 8 |
             unsigned(h[4 * i + 3]);
    };
    std::snprintf(line, sizeof line, "%u|%.8X%.8X%.8X%.8X%.8X|%" PRIu64 "|%u|%u|%u|%" PRId64 "|%s|",
                  r.handle, word(0), word(1), word(2), word(3), word(4), r.total_size, r.progress,
                  r.up_rate, r.down_rate, r.eta, state_word(r.state));
    out += line;
    for (char c : r.name)
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '|') out.push_back(c);
    out.push_back('\n');
  }
  return out;
}

int32_t run_automation_request(const AutomationRequest& q, TorrentHandles& handles,
                               const AutomationHost& host) {
  switch (q.command) {
    case kCmdExit:
      if (host.request_exit) host.request_exit();
      return kAutoOk;
    case kCmdAdd:
      return add(q, handles);
    case kCmdAct:
      return act(q, handles);
    case kCmdList:
      return list(q, handles);
    case kCmdGetSetting: {
      const SettingId id = settings_find(q.text_a);
      if (id < 0) return kAutoUnknown;
      return write_reply(q.reply_file, wide_to_utf8(settings_value_text(id, true)));
    }
    case kCmdSetSetting: {
      const SettingId id = settings_find(q.text_a);
      if (id < 0 || !settings_set_text(id, u16(q.text_b))) return kAutoUnknown;
      return kAutoOk;
    }
    case kCmdApply:
      engine_apply_settings();
      return kAutoOk;
    case kCmdShow:
      if (host.show_window) host.show_window(q.argument);
      return kAutoOk;
    case kCmdDownloadUrl:
      if (host.download_url) host.download_url(q.text_a, q.text_b);
      return kAutoOk;
    default:
      return kAutoUnknown;
  }
}

}  // namespace ke::app
