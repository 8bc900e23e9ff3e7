// The downloader's working side, run by the user-interface thread (or the main loop of a
// program without a window): the 30-minute fetch schedule, finished fetches, matching each
// new item against the filters, and downloading and adding the .torrent of a match.
//
// The program connects it to the rest of the engine through RssHooks:
// - http_get starts an HTTP GET. Contract: it never blocks; it returns false when no
//   request was started (then nothing is delivered); for every request it started,
//   rss_fetch_completed is called exactly once later, from any thread, with the id it was
//   given.
// - add_torrent adds a .torrent file: quietly (no dialogs, problems go to the log) for a
//   filter's download, the normal way for a download the user started. `directory` empty
//   means the normal choice of location. Called on this thread without the engine lock;
//   returns the torrent (in the session's list) or null.
// - notify posts the "New Download from RSS" notice for a torrent a filter added, after its
//   label was set (may be null).
// - show_error shows a failed download the user started (null: it goes to the log).
//
// Finished fetches come back through a mailbox (the posted message of a window program):
// rss_fetch_completed only queues, and rss_tick (or rss_deliver_fetches) hands them to
// rss_fetch_done on this thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rss/rss.h"

namespace ke {

struct Torrent;

// Seconds between two scheduled fetches of every enabled feed.
inline constexpr int64_t kRssFetchPeriod = 1800;

enum RssFetchKind : uint8_t {
  kRssFetchFeed = 0,     // id: the feed's ident
  kRssFetchTorrent = 1,  // id: a download of rss_download_item
};

struct RssFetchId {
  RssFetchKind kind = kRssFetchFeed;
  uint32_t id = 0;
};

struct RssHooks {
  bool (*http_get)(const std::string& url, RssFetchId id) = nullptr;
  Torrent* (*add_torrent)(const std::u16string& path, const std::u16string& directory,
                          bool quiet) = nullptr;
  void (*notify)(Torrent* torrent) = nullptr;
  void (*show_error)(const std::u16string& text) = nullptr;
  // Called (from the completing thread) after a fetch was queued, so that a sleeping main
  // loop can wake up and call rss_tick. May be null.
  void (*wake)() = nullptr;
};
// Installed at start-up, before any fetch runs (the completing thread reads `wake`).
void set_rss_hooks(const RssHooks& hooks);

// The http_get hook over the engine's HTTP client (http/http_client.h), for a program that
// runs the network loop. Any thread; takes engine_lock. Bodies come unpacked when they were
// sent with gzip; the client keeps at most kHttpMaxMemoryBody bytes of one.
bool rss_http_get(const std::string& url, RssFetchId id);

// A finished fetch, as the mailbox holds it. `error` empty means success; a failure may
// still carry the body the server sent.
struct RssFetchResult {
  RssFetchId id;
  std::u16string error;
  std::string body;
};

// Any thread: queues the result of a fetch started through http_get. error: null for
// success. The body is copied.
void rss_fetch_completed(RssFetchId id, const char16_t* error, const void* body, size_t length);
// Hands every queued result to rss_fetch_done.
void rss_deliver_fetches(RssState& s);

// Every user-interface tick: delivers finished fetches, then, when more than 1799 seconds
// passed since the last scheduled fetch (the first tick always fetches), starts a fetch of
// every enabled feed.
void rss_tick(RssState& s);
// "Update Now": the next tick fetches everything.
void rss_update_now(RssState& s);
// The dialog's status line: "Downloading feeds..." while fetches are outstanding, else
// "Next update in m:ss".
[[nodiscard]] std::u16string rss_status_text(const RssState& s);

// Starts the fetch of one feed (the URL after the bar of its line), counted as outstanding.
void rss_fetch(RssState& s, const RssFeed& feed);
// One fetch ended.
void rss_fetch_done(RssState& s, const RssFetchResult& result);
// A feed's document arrived: its items are replaced by the document's and each is offered
// to the filters. Nothing happens when the feed was deleted meanwhile; a document that is
// refused (too large, declaring entities) leaves the items as they were.
void rss_received(RssState& s, uint32_t ident, const char* body, size_t length);
// An item of a feed: downloaded when a filter accepts it and its title is not in the
// history yet.
void rss_item_arrived(RssState& s, const RssItem& item, uint32_t feed_ident);
// Records the title in the history and fetches the item's .torrent; a filter's download is
// added quietly into the filter's folder with its label, the user's (filter null) the
// normal way.
void rss_download_item(RssState& s, const RssItem& item, const RssFilter* filter);

// The temporary file name a .torrent fetched from `url` gets: the part after the URL's last
// '/' without '*', ':', '?' and '\', or "~ket" when nothing usable is left.
[[nodiscard]] std::u16string rss_temp_file_name(std::string_view url);

}  // namespace ke
