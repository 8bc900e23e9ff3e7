// The fetch schedule, finished fetches and the downloads of matched items.
#include "rss/rss_schedule.h"

#include <mutex>
#include <vector>

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "net/engine.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"
#include "rss/feed_parser.h"
#include "session/torrent.h"

namespace ke {
namespace {

// Copied whole by set_rss_hooks; every function here checks the hook it needs for null before
// calling it.
RssHooks g_hooks;

// The mailbox: finished fetches wait here for the user-interface thread.
std::mutex g_mailbox_lock;
// Filled by rss_fetch_completed on any thread and emptied by rss_deliver_fetches; both touch it
// only while holding g_mailbox_lock.
std::vector<RssFetchResult> g_mailbox;

int64_t wall_now() {
  return clock_unix_seconds();
}

void download_failed(const RssPendingDownload& d, const std::u16string& error) {
  // A filter's download, or a user's one when no show_error hook is set, is logged with text 472
  // or 473; only a user-started download with the hook reaches show_error.
  if (d.from_filter || !g_hooks.show_error) {
    log(ui_text(d.from_filter ? 472 : 473), error.c_str());
  } else {
    g_hooks.show_error(wformat_alloc(ui_text(473), error.c_str()));
  }
}

// A folder of our own under the temporary folder, so that nobody else can have placed a
// file or link under the name the .torrent gets there. Empty on failure.
std::u16string make_private_folder() {
  const std::u16string base = temp_dir();
  // Sixteen random names are tried; the first one for which fs_mkdir returns 0 is used, and after
  // sixteen failures the empty string reports failure.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::u16string dir = base + wformat_alloc(u"ket-%08x", random_u32());
    if (fs_mkdir(dir) == 0) return dir;
  }
  return {};
}

// Writes the fetched .torrent under its URL's name and adds it; the file and its folder go
// afterwards (the session keeps its own copy).
void add_downloaded(const RssPendingDownload& d, const std::string& body) {
  std::u16string dir = make_private_folder();
  if (dir.empty()) {
    download_failed(d, u"Unable to generate temp filename.");
    return;
  }
  // The name has no '/' since it is taken after the URL's last one, and it is never "." or "..",
  // so the file stays inside dir.
  std::u16string path = dir + u"/" + rss_temp_file_name(d.url);
  if (!write_whole_file(path, body.data(), body.size())) {
    download_failed(d, u"unable to write to file");
  } else if (!g_hooks.add_torrent) {
    download_failed(d, u"no session to add torrents to");
  } else if (Torrent* t = g_hooks.add_torrent(path, d.directory, d.from_filter);
             t && d.from_filter) {
    // The label and notice apply only to a filter's download whose add returned a torrent; the
    // label is written under the engine lock because the torrent sits in the session's list.
    if (!d.label.empty()) {
      engine_lock();
      t->label = d.label;
      engine_unlock();
    }
    if (g_hooks.notify) g_hooks.notify(t);
  }
  (void)delete_file(path);
  (void)fs_rmdir(dir);
}

// Matches the result to its pending download by id; a result whose id matches no pending download
// is ignored.
void torrent_fetched(RssState& s, const RssFetchResult& r) {
  for (size_t i = 0; i < s.downloads.size(); ++i) {
    if (s.downloads[i].id != r.id.id) continue;
    // Moved out before the erase, which would otherwise destroy the entry being handled.
    RssPendingDownload d = std::move(s.downloads[i]);
    s.downloads.erase(s.downloads.begin() + ptrdiff_t(i));
    if (!r.error.empty())
      download_failed(d, r.error);
    else
      add_downloaded(d, r.body);
    return;
  }
}

}  // namespace

void set_rss_hooks(const RssHooks& hooks) {
  g_hooks = hooks;
}

void rss_fetch_completed(RssFetchId id, const char16_t* error, const void* body, size_t length) {
  RssFetchResult r;
  r.id = id;
  if (error) r.error = error;
  // A null body or a zero length leaves the body empty; both buffers are copied, so the caller may
  // free them on return.
  if (body && length) r.body.assign(static_cast<const char*>(body), length);
  {
    std::lock_guard<std::mutex> hold(g_mailbox_lock);
    g_mailbox.push_back(std::move(r));
  }
  // Called after the lock is released, so a loop it wakes can take the mailbox at once.
  if (g_hooks.wake) g_hooks.wake();
}

void rss_deliver_fetches(RssState& s) {
  std::vector<RssFetchResult> batch;
  {
    std::lock_guard<std::mutex> hold(g_mailbox_lock);
    // The swap takes the whole queue under the lock; rss_fetch_done then runs unlocked, and a
    // result queued meanwhile waits for the next delivery.
    batch.swap(g_mailbox);
  }
  for (const RssFetchResult& r : batch) rss_fetch_done(s, r);
}

void rss_tick(RssState& s) {
  rss_deliver_fetches(s);
  const int64_t t = wall_now();
  // After rss_update_now sets schedule_time to 0, t - 0 is far above 1800, so the next tick
  // fetches; otherwise a tick at schedule_time + 1799 returns and one at + 1800 fetches.
  if (t - s.schedule_time < kRssFetchPeriod) return;
  s.schedule_time = t;
  for (const RssFeed& f : s.feeds)
    if (f.enabled) rss_fetch(s, f);
}

void rss_update_now(RssState& s) {
  s.schedule_time = 0;
}

std::u16string rss_status_text(const RssState& s) {
  if (s.outstanding) return ui_text(461);
  // With schedule_time 1000 and now 2500: left = 1000 - 2500 + 1800 = 300, shown as 5:00; an
  // overdue update clamps to 0:00.
  int64_t left = s.schedule_time - wall_now() + kRssFetchPeriod;
  if (left < 0) left = 0;
  return wformat_alloc(ui_text(465), int(left / 60), int(left % 60));
}

void rss_fetch(RssState& s, const RssFeed& feed) {
  if (!g_hooks.http_get) return;
  // A failed conversion to the ANSI code page is requested as an empty URL.
  const char* url = wide_to_ansi_temp(std::u16string(rss_feed_url(feed.feed_line)).c_str());
  // Only requests http_get accepted are counted, since only those get a completion that
  // decrements.
  if (g_hooks.http_get(url ? url : "", {kRssFetchFeed, feed.ident})) ++s.outstanding;
}

void rss_fetch_done(RssState& s, const RssFetchResult& r) {
  if (r.id.kind == kRssFetchTorrent) {
    torrent_fetched(s, r);
    return;
  }
  // A failed feed fetch still ends its outstanding count but leaves the feed's items untouched.
  if (s.outstanding) --s.outstanding;
  if (r.error.empty()) rss_received(s, r.id.id, r.body.data(), r.body.size());
}

void rss_received(RssState& s, uint32_t ident, const char* body, size_t length) {
  ptrdiff_t i = rss_find_feed(s, ident);
  if (i < 0) return;
  std::vector<RssItem> items;
  {
    RssDocument doc;
    XmlResult result = parse_rss_document(body, length, &doc);
    if (result != kXmlOk) {
      log(u"RSS: feed \"%s\" refused: %s", s.feeds[size_t(i)].feed_line.c_str(),
          result == kXmlTooLarge ? u"document too large" : u"document declares entities");
      return;
    }
    rss_extract_items(doc, &items);
  }
  s.feeds[size_t(i)].items = std::move(items);
  ++s.items_generation;
  // Matching may start downloads but never changes the feed list.
  for (const RssItem& item : s.feeds[size_t(i)].items) rss_item_arrived(s, item, ident);
}

void rss_item_arrived(RssState& s, const RssItem& item, uint32_t feed_ident) {
  const RssFilter* f = match_filters(s, item, feed_ident);
  // A title already in the history is never fetched again, whichever feed or filter offers it;
  // rss_download_item records it first, so a repeat later in the same document is skipped too.
  if (f && !rss_in_history(s, item.title)) rss_download_item(s, item, f);
}

void rss_download_item(RssState& s, const RssItem& item, const RssFilter* filter) {
  // Recorded before the fetch starts, so a download that later fails is not retried by the
  // filters.
  rss_add_history(s, item.title, wall_now());
  RssPendingDownload d;
  d.id = ++s.next_download;
  d.from_filter = filter != nullptr;
  if (filter) {
    d.directory = filter->directory;
    d.label = filter->label;
  }
  d.url = item.url;
  if (!g_hooks.http_get) {
    download_failed(d, u"no HTTP client");
    return;
  }
  // The entry is listed before http_get runs; when http_get returns false nothing will ever be
  // delivered for it, so it is taken back out and reported.
  s.downloads.push_back(std::move(d));
  if (!g_hooks.http_get(item.url, {kRssFetchTorrent, s.downloads.back().id})) {
    RssPendingDownload failed = std::move(s.downloads.back());
    s.downloads.pop_back();
    download_failed(failed, u"invalid url");
  }
}

std::u16string rss_temp_file_name(std::string_view url) {
  size_t slash = url.rfind('/');
  std::string name;
  if (slash != std::string_view::npos) {
    for (char c : url.substr(slash + 1))
      if (c != '*' && c != ':' && c != '?' && c != '\\' && c != 0) name.push_back(c);
  }
  // Within what a file name may hold here, and never "." or "..".
  if (name.size() > 200) name.resize(200);
  if (name.empty() || name == "." || name == "..") return u"~ket";
  return decode_text(kCodePageAnsi, name.data(), ptrdiff_t(name.size()));
}

}  // namespace ke
