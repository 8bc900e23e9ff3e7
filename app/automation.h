// The automation requests of the instance socket (session/control_socket.h): add, act on,
// list and remove torrents, read and change settings, show or hide, end the program.
//
// Main thread; every engine call takes the engine lock itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rss/rss.h"
#include "session/control_socket.h"
#include "session/engine_api.h"

namespace ke::app {

// Opaque 32-bit handles of listed torrents. A handle stays the same while its torrent is
// listed and is never reused; every use looks it up in the list.
class TorrentHandles {
 public:
  [[nodiscard]] uint32_t handle_of(const TorrentId& id);
  // False for a handle never given out.
  [[nodiscard]] bool lookup(uint32_t handle, TorrentId* id) const;

 private:
  // Handle h names ids_[h - 1]; by_id_ holds the handles in the order of their ids. A few
  // bytes a torrent, where a tree node each would cost a hundred.
  std::vector<TorrentId> ids_;
  std::vector<uint32_t> by_id_;
};

// What the program around the engine does for a request.
struct AutomationHost {
  void (*request_exit)() = nullptr;         // command 1: run the exit routine
  void (*show_window)(int mode) = nullptr;  // command 8; null without a window
  // command 9: fetch the URL to a temporary file, then add it quietly into `folder`.
  void (*download_url)(const std::string& url, const std::string& folder) = nullptr;
  // Commands 10-14: the downloader's state (null: they answer kAutoUnknown) and the
  // rss.dat it is written to after every change.
  RssState* rss = nullptr;
  std::u16string rss_file;
};

// Runs one request and returns its result (kAuto* or, for an add, the handle).
[[nodiscard]] int32_t run_automation_request(const AutomationRequest& request,
                                             TorrentHandles& handles, const AutomationHost& host);

// One listed torrent as the list reply shows it.
struct ListRow {
  uint32_t handle = 0;
  std::array<uint8_t, 20> first_piece_hash{};
  uint64_t total_size = 0;
  uint32_t progress = 0;  // per mille
  uint32_t up_rate = 0;
  uint32_t down_rate = 0;
  int64_t eta = -1;
  uint8_t state = 0;
  std::string name;  // UTF-8
};
// The state word: "checking", else "paused" or "started" when running, else "queued" or
// "stopped".
[[nodiscard]] const char* state_word(uint8_t state);
// The reply of the list request: one "handle|HASH|size|progress|up|down|eta|state|name"
// line per torrent (the name without control characters and '|'), or a single zero byte
// when there are none.
[[nodiscard]] std::string list_reply(const std::vector<ListRow>& rows);

// The filter of an add-filter request (command 12), enabled, matching the name exactly
// (with the blank that ends cleaned show names added when missing).
// kAutoOk, or kAutoInvalid for an empty name, an episode specification that does not
// parse, an unknown quality name or a feed that is not listed; kAutoUnknown when text_a
// does not hold the four fields.
[[nodiscard]] int32_t rss_filter_from_request(const AutomationRequest& request,
                                              const RssState& state, RssFilter* filter);
// The reply of the RSS list request: one line per feed, "feed\tIDENT\tNAME\tURL\tITEMS",
// then one per filter, "filter\tNUMBER\tNAME\tFEED\tQUALITY\tEPISODES\tFOLDER\tLABEL"
// (FEED "any" or an ident, QUALITY "any" or names joined by ','), texts without control
// characters; a single zero byte when both lists are empty.
[[nodiscard]] std::string rss_list_reply(const RssState& state);
// The reply of the history request: "TIMESTAMP\tTITLE" per entry, or a single zero byte.
[[nodiscard]] std::string rss_history_reply(const RssState& state);

}  // namespace ke::app
