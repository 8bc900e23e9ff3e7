// The embedded tracker: a small open tracker on the listening port. An incoming connection
// that begins with an HTTP request is handed over by the peer layer (tracker_accept); the
// TrackerConn reads the request line and header, answers "/announce?" with a bencoded peer
// list (every other path with 401) and closes. Swarms live in memory only; peers that do not
// re-announce within the interval are swept by tracker_expire.
//
// The request line and query parsers are pure and bounded (the fuzzer drives them).
//
// Threads: network thread, or a thread that holds engine_lock; the parsers are pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket.h"

namespace ke {

// The interval every answer names, and the age after which a silent peer is swept.
inline constexpr int64_t kTrackerInterval = 600;
// The most peers one answer lists.
inline constexpr int kTrackerMaxPeers = 50;
// The sweep runs on every this-many-th call of tracker_expire (called once a minute).
inline constexpr int kTrackerExpireEvery = 20;
// The longest request line (with its query), and the longest request head (request line
// and header lines together). Larger requests get "invalid request".
inline constexpr size_t kTrackerMaxRequestLine = 4096;
inline constexpr size_t kTrackerMaxHead = 8192;
// Seconds a connection has to deliver its whole request head.
inline constexpr uint16_t kTrackerHeadTimeout = 30;

enum TrackerEvent : uint8_t {
  kTrackerEventNone = 0,
  kTrackerEventStarted = 1,
  kTrackerEventCompleted = 2,
  kTrackerEventStopped = 3,
};

// ---- Parsing ----

// "GET <path> HTTP/1.x": the path (a view into line), or false for anything else.
[[nodiscard]] bool parse_request_line(std::string_view line, std::string_view* path);

// The fields of one announce query.
struct AnnounceQuery {
  std::array<uint8_t, 20> info_hash{};
  std::array<uint8_t, 20> peer_id{};
  bool has_info_hash = false;
  bool has_peer_id = false;
  int32_t port = 0;
  int64_t uploaded = 0;
  int64_t downloaded = 0;
  int64_t left = 0;
  uint8_t event = kTrackerEventNone;
};

// Parses the text after "/announce?": "&"-separated key=value pairs, values URL-decoded.
// info_hash and peer_id count only when they decode to exactly 20 bytes; unknown keys
// (among them "ip": a peer's address is always the connection's) are ignored. Returns null,
// or the failure reason: "invalid event", or "invalid info hash and/or peer id".
[[nodiscard]] const char* parse_announce_query(std::string_view query, AnnounceQuery* out);

// ---- Swarms ----

struct SwarmPeer {
  uint32_t ip = 0;  // the connection's address
  int32_t port = 0;
  int64_t last_announce = 0;
  uint8_t last_event = kTrackerEventNone;
  uint8_t seed = 0;
  int64_t uploaded = 0;
  int64_t downloaded = 0;
  int64_t left = 0;
  std::array<uint8_t, 20> peer_id{};
};

struct TrackedSwarm {
  std::array<uint8_t, 20> info_hash{};
  std::vector<SwarmPeer> peers;
  uint32_t seeds = 0;      // peers whose seed flag is set
  uint32_t announces = 0;  // announces that reached a peer record
  uint32_t scrapes = 0;    // stays 0: scrapes get the 401 answer
  uint32_t completed = 0;  // "completed" events from peers not completed before
};

// Every swarm, in order of creation (shown on the tracker page).
[[nodiscard]] const std::vector<std::unique_ptr<TrackedSwarm>>& tracked_swarms();

// One announce from address ip: the bencoded answer body (a peer list, or a failure
// reason). Uses `now` and random_u32.
[[nodiscard]] std::string tracker_announce(uint32_t ip, std::string_view query);

// Called once a minute: every kTrackerExpireEvery-th call removes, in every swarm, the peers
// whose last announce is more than kTrackerInterval seconds old.
void tracker_expire();

// Forgets every swarm and restarts the expiry count (tests, and a restarted engine).
void embedded_tracker_reset();

// ---- Connections ----

// A connection of the embedded tracker. proto_state: 0 request line, 2 header lines,
// 4 error (close at once).
class TrackerConn final : public StreamSocket {
 public:
  // Takes over `from`'s socket, state and buffered bytes.
  TrackerConn(StreamSocket& from, uint32_t remote_ip);
  ~TrackerConn() override;

  void on_timer() override;
  [[nodiscard]] bool process() override;

  std::string path;  // from the request line
  uint32_t ip = 0;   // the remote address

 private:
  [[nodiscard]] bool read_request_line();
  [[nodiscard]] bool read_header();
  void respond();
  void reject();

  size_t head_bytes_ = 0;  // request head taken so far
};

// The hand-off from the peer layer: a TrackerConn takes the connection over (the loop owns
// it from then on).
void tracker_accept(StreamSocket& from, uint32_t remote_ip);

// TrackerConn objects alive now.
[[nodiscard]] size_t tracker_conn_count();

}  // namespace ke
