/*
 * Carries out one automation request at a time. run_automation_request dispatches commands 1 to 9
 * to the torrent, setting, window and URL handlers, and passes any other number to
 * run_rss_request. A request returns a kAuto* code, or for an add the torrent's handle. Replies
 * that carry text (list, get setting, RSS list and history) go through write_reply into a reply
 * file that must already exist. The caller's TorrentHandles is shared across requests: add and
 * list hand out handles, and act turns them back into engine ids.
 */
#include "app/automation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "rss/rss_schedule.h"
#include "rss/title_parser.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace ke::app {

namespace {

// Commands 1 to 9 are consecutive; any other number, the RSS commands included, reaches the
// default branch of run_automation_request.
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
  // Without O_CREAT a missing file fails, and O_NOFOLLOW fails on a symbolic link; either way the
  // result is kAutoReplyFile. O_TRUNC drops any older, longer reply.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kAutoReplyFile;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A zero or failed write ends the loop; done then falls short of the size and the reply counts
    // as failed.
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
  // Only 1 to 4 are actions, mapped to kActions[argument - 1], so 3 pauses. For other values the
  // snapshot only checks that the torrent still exists.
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
    // A torrent that disappears between engine_list and its snapshot is left out of the reply.
    if (!engine_snapshot(id, &s)) continue;
    ListRow r;
    // A torrent first seen here gets its handle now, so a later act can name it.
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
  // 0 reports failure, because handles start at 1.
  if (!engine_add_torrent_quiet(u16(q.text_a), u16(q.text_b), &id, &existing)) return 0;
  return int32_t(handles.handle_of(id));
}

// ---- The RSS downloader (commands 10-14) ----

// A quality mask from names joined by ',' (case ignored); "" is any quality.
bool parse_quality_names(std::string_view text, int32_t* mask) {
  if (text.empty()) {
    *mask = kRssAnyQuality;
    return true;
  }
  *mask = 0;
  for (;;) {
    const size_t end = text.find(',');
    const std::u16string word = u16(std::string(text.substr(0, end)));
    // Qualities are numbered from 1 to kRssQualityCount; one unknown word fails the whole list.
    int q = 1;
    while (q <= kRssQualityCount && !equal_nocase(word, rss_quality_name(q))) ++q;
    if (q > kRssQualityCount) return false;
    *mask |= 1 << (q - 1);
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

// The text without control characters and tabs.
void append_clean(std::string& out, const std::string& text) {
  // Dropping every byte below 0x20, tab and newline among them, keeps a field from splitting the
  // tab and line layout; UTF-8 bytes above 0x7F stay.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
}

void append_field(std::string& out, const std::u16string& text) {
  out.push_back('\t');
  append_clean(out, wide_to_utf8(text));
}

std::string quality_text(int32_t mask) {
  if (mask == kRssAnyQuality) return "any";
  std::string out;
  for (int q = 1; q <= kRssQualityCount; ++q) {
    if (!((uint32_t(mask) >> (q - 1)) & 1)) continue;
    if (!out.empty()) out.push_back(',');
    out += wide_to_utf8(rss_quality_name(q));
  }
  // A mask with no bit for a known quality, 0 included, reads "none".
  return out.empty() ? "none" : out;
}

// Writes rss.dat after a change; a failure is logged and the exit routine tries again.
void save_rss(const AutomationHost& host) {
  if (!rss_save(*host.rss, host.rss_file, true)) log(u"Unable to save \"%s\".", host.rss_file);
}

int32_t rss_add_feed_request(const AutomationRequest& q, const AutomationHost& host) {
  // '|' joins name and URL in a feed line, so a name holding one is refused; the URL is required.
  if (q.text_b.empty() || q.text_a.find('|') != std::string::npos) return kAutoInvalid;
  const std::u16string line = q.text_a.empty() ? u16(q.text_b) : u16(q.text_a + "|" + q.text_b);
  const uint32_t ident = rss_add_feed(*host.rss, line);
  save_rss(host);
  return int32_t(ident);
}

int32_t rss_add_filter_request(const AutomationRequest& q, const AutomationHost& host) {
  RssFilter filter;
  const int32_t result = rss_filter_from_request(q, *host.rss, &filter);
  if (result != kAutoOk) return result;
  host.rss->filters.push_back(std::move(filter));
  save_rss(host);
  // The result is the new filter's 1-based position, the number the RSS list reply prints for it.
  return int32_t(host.rss->filters.size());
}

int32_t run_rss_request(const AutomationRequest& q, const AutomationHost& host) {
  // Without the downloader state, every command from 10 on answers kAutoUnknown, unknown numbers
  // included.
  if (!host.rss) return kAutoUnknown;
  switch (q.command) {
    case kAutoRssAddFeed:
      return rss_add_feed_request(q, host);
    case kAutoRssList:
      return write_reply(q.reply_file, rss_list_reply(*host.rss));
    case kAutoRssAddFilter:
      return rss_add_filter_request(q, host);
    case kAutoRssHistory:
      return write_reply(q.reply_file, rss_history_reply(*host.rss));
    case kAutoRssUpdate:
      rss_update_now(*host.rss);
      return kAutoOk;
    default:
      return kAutoUnknown;
  }
}

}  // namespace

int32_t rss_filter_from_request(const AutomationRequest& q, const RssState& state, RssFilter* f) {
  RssFilterText text;
  if (!split_rss_filter_text(q.text_a, &text)) return kAutoUnknown;
  if (text.name.empty()) return kAutoInvalid;
  *f = RssFilter{};
  f->enabled = 1;
  // Cleaned show names end with the blank before the episode ("Show.S01E02" gives
  // "Show "); a name typed without it still names the show.
  f->name = u16(text.name);
  // The empty-name check above guarantees back() has a character to read.
  if (f->name.back() != u' ') f->name.push_back(u' ');
  f->directory = u16(q.text_b);
  f->label = u16(text.label);
  f->feed = q.argument;
  // The feed must be kRssAnyFeed or the positive ident of a listed feed.
  if (f->feed != kRssAnyFeed && (f->feed <= 0 || rss_find_feed(state, uint32_t(f->feed)) < 0))
    return kAutoInvalid;
  if (!parse_quality_names(text.quality, &f->quality)) return kAutoInvalid;
  if (!text.episodes.empty()) {
    EpisodeSpec spec;
    f->episode_filter = 1;
    f->episode_filter2 = u16(text.episodes);
    // The specification is parsed only to check it; the filter keeps the text. On failure the
    // caller gets kAutoInvalid, and *f may already be filled.
    if (!parse_episode_spec(f->episode_filter2, &spec)) return kAutoInvalid;
  }
  return kAutoOk;
}

std::string rss_list_reply(const RssState& s) {
  if (s.feeds.empty() && s.filters.empty()) return std::string(1, '\0');
  std::string out;
  for (const RssFeed& feed : s.feeds) {
    out += "feed\t" + std::to_string(feed.ident);
    // A feed line without '|' has no name, so the name field stays empty.
    const bool named = feed.feed_line.find(u'|') != std::u16string::npos;
    append_field(out, named ? std::u16string(rss_feed_name(feed.feed_line)) : std::u16string());
    append_field(out, std::u16string(rss_feed_url(feed.feed_line)));
    out += "\t" + std::to_string(feed.items.size()) + "\n";
  }
  for (size_t i = 0; i < s.filters.size(); ++i) {
    const RssFilter& f = s.filters[i];
    out += "filter\t" + std::to_string(i + 1);
    append_field(out, f.name);
    out += "\t" + (f.feed == kRssAnyFeed ? std::string("any") : std::to_string(f.feed));
    out += "\t" + quality_text(f.quality);
    append_field(out, f.episode_filter ? f.episode_filter2 : std::u16string());
    append_field(out, f.directory);
    append_field(out, f.label);
    out.push_back('\n');
  }
  return out;
}

std::string rss_history_reply(const RssState& s) {
  if (s.history.empty()) return std::string(1, '\0');
  std::string out;
  for (const RssHistoryEntry& e : s.history) {
    out += std::to_string(e.timestamp);
    append_field(out, e.name);
    out.push_back('\n');
  }
  return out;
}

uint32_t TorrentHandles::handle_of(const TorrentId& id) {
  const auto it =
      std::lower_bound(by_id_.begin(), by_id_.end(), id,
                       [this](uint32_t h, const TorrentId& v) { return ids_[h - 1] < v; });
  if (it != by_id_.end() && ids_[*it - 1] == id) return *it;
  // A new handle is the count after the push, so handles run 1, 2, 3 in order of first sighting.
  // Inserting at `it` keeps by_id_ sorted by id: ids B then A give ids_ [B, A] and by_id_ [2, 1].
  ids_.push_back(id);
  const auto h = uint32_t(ids_.size());
  by_id_.insert(it, h);
  return h;
}

bool TorrentHandles::lookup(uint32_t handle, TorrentId* id) const {
  // Handle 0 and handles beyond the count were never given out.
  if (handle == 0 || handle > ids_.size()) return false;
  *id = ids_[handle - 1];
  return true;
}

const char* state_word(uint8_t state) {
  // Checking outranks every other bit; a running torrent that is also paused reads "paused".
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
    // Four hash bytes make one big-endian word, so the five words print all 20 bytes as 40 hex
    // digits in order.
    auto word = [h](int i) {
      return unsigned(h[4 * i]) << 24 | unsigned(h[4 * i + 1]) << 16 | unsigned(h[4 * i + 2]) << 8 |
             unsigned(h[4 * i + 3]);
    };
    std::snprintf(line, sizeof line, "%u|%.8X%.8X%.8X%.8X%.8X|%" PRIu64 "|%u|%u|%u|%" PRId64 "|%s|",
                  r.handle, word(0), word(1), word(2), word(3), word(4), r.total_size, r.progress,
                  r.up_rate, r.down_rate, r.eta, state_word(r.state));
    // The name is appended outside the 256-byte buffer, so snprintf cannot cut it short.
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
      // A missing host callback still answers kAutoOk.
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
      // An unknown setting name and a rejected value both answer kAutoUnknown.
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
      return run_rss_request(q, host);
  }
}

}  // namespace ke::app
