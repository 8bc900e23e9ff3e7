/*
 * Runs a small in-memory BitTorrent tracker for HTTP connections handed over by the peer layer. A
 * TrackerConn reads the request line, then header lines up to the blank line, within a byte limit
 * and a timeout. It then either passes the "/announce?" query to tracker_announce or sends 401,
 * and closes. tracker_announce parses the query, finds or creates the swarm and the peer record
 * keyed by connection address and peer id, updates its counters, and bencodes a random peer list.
 * tracker_expire removes silent peers from the same global swarm list, which the tracker page
 * reads through tracked_swarms.
 */
#include "http/embedded_tracker.h"

#include <algorithm>
#include <cstring>

#include "bencode/bencode.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "net/engine.h"
#include "net/ipv4.h"
#include "platform/error.h"

namespace ke {

namespace {

// proto_state values; state 1 has no name here but process handles it like the request-line state.
constexpr uint16_t kStateRequestLine = 0;
constexpr uint16_t kStateHeader = 2;
// Set as error_state, so a connection that fails lands in process's default branch, which closes
// it at once.
constexpr uint16_t kStateError = 4;

constexpr std::string_view kAnnouncePrefix = "/announce?";
constexpr char kUnauthorized[] =
    "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
    "WWW-Authenticate: Basic realm=\"Kestrune\"\r\n\r\n";

// Held through unique_ptr so a TrackedSwarm keeps its address while the vector grows, which keeps
// the reference returned by find_swarm valid.
std::vector<std::unique_ptr<TrackedSwarm>> g_swarms;
int g_expire_calls = 0;
// Counts live TrackerConn objects; embedded_tracker_reset leaves it alone.
size_t g_conns = 0;

// Decimal with an optional sign, stopping at the first other byte, saturating.
int64_t parse_decimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int d = s[i] - '0';
    // Checked before the multiply and add, so v never overflows. A negative input that would
    // overflow saturates to INT64_MIN.
    if (v > (INT64_MAX - d) / 10) return negative ? INT64_MIN : INT64_MAX;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

int32_t clamp_int32(int64_t v) {
  // Only bounds the value to the int32 range; for example a port of 70000 is stored as 70000.
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Sets `field` from a decoded value that must be exactly 20 bytes.
void take_id(std::string_view value, std::array<uint8_t, 20>* field, bool* has) {
  // A value of any other length leaves the field and its flag untouched, so the query still fails
  // for a missing id.
  if (value.size() != field->size()) return;
  std::memcpy(field->data(), value.data(), field->size());
  *has = true;
}

// One key with its decoded value; false for an unknown event.
bool apply_pair(std::string_view key, std::string_view value, AnnounceQuery* q) {
  if (key == "info_hash") {
    take_id(value, &q->info_hash, &q->has_info_hash);
  } else if (key == "peer_id") {
    take_id(value, &q->peer_id, &q->has_peer_id);
  } else if (key == "port") {
    q->port = clamp_int32(parse_decimal(value));
  } else if (key == "uploaded") {
    q->uploaded = parse_decimal(value);
  } else if (key == "downloaded") {
    q->downloaded = parse_decimal(value);
  } else if (key == "left") {
    q->left = parse_decimal(value);
  } else if (key == "event") {
    if (value.empty())
      q->event = kTrackerEventNone;
    else if (value == "started")
      q->event = kTrackerEventStarted;
    else if (value == "completed")
      q->event = kTrackerEventCompleted;
    else if (value == "stopped")
      q->event = kTrackerEventStopped;
    else
      return false;
  }
  // Keys not listed above, including "ip", fall through to success and are ignored.
  return true;
}

TrackedSwarm& find_swarm(const std::array<uint8_t, 20>& info_hash) {
  for (const auto& s : g_swarms)
    if (s->info_hash == info_hash) return *s;
  // Any well-formed announce creates its swarm when absent, even a "stopped" one that adds no
  // peer.
  if (g_swarms.capacity() == 0) g_swarms.reserve(16);
  auto s = std::make_unique<TrackedSwarm>();
  s->info_hash = info_hash;
  s->peers.reserve(16);
  g_swarms.push_back(std::move(s));
  return *g_swarms.back();
}

SwarmPeer* find_peer(TrackedSwarm& s, uint32_t ip, const std::array<uint8_t, 20>& peer_id) {
  for (SwarmPeer& p : s.peers)
    if (p.ip == ip && p.peer_id == peer_id) return &p;
  return nullptr;
}

void update_peer(TrackedSwarm& s, SwarmPeer& p, const AnnounceQuery& q) {
  p.downloaded = q.downloaded;
  p.uploaded = q.uploaded;
  p.left = q.left;
  p.port = q.port;
  // `now` is the engine's clock in seconds; tracker_expire compares against it.
  p.last_announce = now;
  ++s.announces;
  // Counts a completion only on a change into "completed", so repeated "completed" announces add
  // one.
  if (q.event == kTrackerEventCompleted && p.last_event != kTrackerEventCompleted) ++s.completed;
  // A "stopped" peer never counts as a seed, so the stop itself takes it out of s.seeds.
  const uint8_t seed = q.left == 0 && q.event != kTrackerEventStopped;
  if (seed != p.seed) {
    if (seed)
      ++s.seeds;
    else
      --s.seeds;
    p.seed = seed;
  }
  p.last_event = q.event;
}

void append_peer(BencValue* list, const SwarmPeer& p) {
  BencValue* d = list_append(list);
  benc_make_dict(d);
  char ip[16];
  format_ipv4(ip, p.ip);
  benc_set_cstring(dict_set(d, "ip"), ip);
  benc_set_bytes(dict_set(d, "peer id"), p.peer_id.data(), p.peer_id.size());
  benc_set_int(dict_set(d, "port"), p.port);
}

// Up to kTrackerMaxPeers candidates drawn at random without repetition: peers not stopped,
// and for a seed only those still downloading.
void fill_peers(BencValue* list, const TrackedSwarm* s, bool requester_seed) {
  // Null swarm gives an empty list.
  if (!s) return;
  std::vector<const SwarmPeer*> candidates;
  candidates.reserve(s->peers.size());
  // The requester's own record is not excluded and may appear in its own answer.
  for (const SwarmPeer& p : s->peers)
    if (p.last_event != kTrackerEventStopped && (!requester_seed || p.left > 0))
      candidates.push_back(&p);
  size_t remaining = candidates.size();
  for (int taken = 0; taken < kTrackerMaxPeers && remaining > 0; ++taken) {
    // Partial Fisher–Yates draw: the chosen slot is refilled with the last remaining candidate.
    // For example, with 3 candidates and i = 0, slot 0 takes candidate 2 and only slots 0..1
    // remain.
    const size_t i = random_u32() % remaining;
    append_peer(list, *candidates[i]);
    candidates[i] = candidates[--remaining];
  }
}

// Bencodes a dictionary holding only "failure reason".
std::string failure(const char* reason) {
  BencValue d;
  benc_make_dict(&d);
  benc_set_cstring(dict_set(&d, "failure reason"), reason);
  return bencode(d);
}

}  // namespace

// For "GET /announce?x HTTP/1.1" the path is "/announce?x". Two spaces in a row after GET (an
// empty path) fail, as does any third space or a method other than GET.
bool parse_request_line(std::string_view line, std::string_view* path) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view version = line.substr(second + 1);
  if (line.substr(0, first) != "GET" || !version.starts_with("HTTP/1.") ||
      version.find(' ') != std::string_view::npos)
    return false;
  *path = line.substr(first + 1, second - first - 1);
  return true;
}

const char* parse_announce_query(std::string_view query, AnnounceQuery* out) {
  *out = AnnounceQuery{};
  // One byte more than the longest value kept, for the NUL that url_decode needs.
  char value[kTrackerMaxRequestLine + 1];
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // The last pair has no '&', so amp is npos and substr takes the rest. Parts without '=' are
    // skipped, and a repeated key overwrites the earlier value.
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    // Longer values than any request line are cut there (none of them could be valid).
    const std::string_view raw = part.substr(eq + 1, kTrackerMaxRequestLine);
    std::memcpy(value, raw.data(), raw.size());
    value[raw.size()] = 0;
    // Decodes in place; its result is used as the decoded length, so encoded NULs inside an id
    // stay part of the value.
    const size_t n = url_decode(value);
    if (!apply_pair(part.substr(0, eq), std::string_view(value, n), out)) return "invalid event";
  }
  // An empty query ends here too, since neither id was set.
  if (!out->has_info_hash || !out->has_peer_id) return "invalid info hash and/or peer id";
  return nullptr;
}

const std::vector<std::unique_ptr<TrackedSwarm>>& tracked_swarms() {
  return g_swarms;
}

std::string tracker_announce(uint32_t ip, std::string_view query) {
  AnnounceQuery q;
  if (const char* reason = parse_announce_query(query, &q)) return failure(reason);
  TrackedSwarm& s = find_swarm(q.info_hash);
  SwarmPeer* p = find_peer(s, ip, q.peer_id);
  // A "stopped" announce from an unknown peer creates no record and gets an empty list.
  if (!p && q.event != kTrackerEventStopped) {
    SwarmPeer fresh;
    fresh.ip = ip;
    fresh.peer_id = q.peer_id;
    s.peers.push_back(fresh);
    // Safe to hold: nothing else touches s.peers before update_peer and fill_peers use p.
    p = &s.peers.back();
  }
  if (p) update_peer(s, *p, q);
  BencValue d;
  benc_make_dict(&d);
  benc_set_int(dict_set(&d, "interval"), kTrackerInterval);
  BencValue* peers = dict_set(&d, "peers");
  benc_make_list(peers);
  // A requester that reports left == 0 is treated as a seed and is offered only peers still
  // downloading.
  if (p && q.event != kTrackerEventStopped) fill_peers(peers, &s, q.left == 0);
  return bencode(d);
}

void tracker_expire() {
  // With calls once a minute and kTrackerExpireEvery at 20, the sweep runs every twentieth minute.
  if (++g_expire_calls % kTrackerExpireEvery != 0) return;
  for (const auto& s : g_swarms) {
    for (size_t i = 0; i < s->peers.size();) {
      SwarmPeer& p = s->peers[i];
      // A peer is kept while its last announce is at most kTrackerInterval seconds old.
      if (now - p.last_announce <= kTrackerInterval) {
        ++i;
        continue;
      }
      if (p.seed) --s->seeds;
      // Swap-and-pop removal: i is not advanced, so the moved-in last peer is checked next; peer
      // order changes.
      p = s->peers.back();
      s->peers.pop_back();
    }
  }
}

void embedded_tracker_reset() {
  g_swarms.clear();
  g_expire_calls = 0;
}

// ---- Connections ----

TrackerConn::TrackerConn(StreamSocket& from, uint32_t remote_ip) : ip(remote_ip) {
  take_over(from);
  // The bytes the peer layer already buffered are read on the next pass.
  sflags |= kSockNeedsService;  // what was buffered is read on the next pass
  proto_state = kStateRequestLine;
  error_state = kStateError;
  // Seconds until on_timer fails the connection if the head is still incomplete.
  timer = kTrackerHeadTimeout;
  ++g_conns;
}

TrackerConn::~TrackerConn() {
  --g_conns;
}

void TrackerConn::on_timer() {
  on_error(kWsaTimedOut);
}

// Returning true asks for another pass of process; false waits for more data or ends.
bool TrackerConn::process() {
  switch (proto_state) {
    case kStateRequestLine:
    case 1:
      return read_request_line();
    case kStateHeader:
      return read_header();
    default:
      close_now();
      return false;
  }
}

bool TrackerConn::read_request_line() {
  size_t length = 0;
  char* line = take_line(&length);
  if (!line) {
    // No complete line yet: a buffer already past the limit cannot become a valid request line, so
    // it is refused early.
    if (inbuf.size() > kTrackerMaxRequestLine) reject();
    return false;
  }
  // Counts the line plus one byte for its terminator toward kTrackerMaxHead.
  head_bytes_ += length + 1;
  std::string_view target;
  // The path is copied out because the line lives in the input buffer.
  if (length > kTrackerMaxRequestLine || !parse_request_line({line, length}, &target)) {
    reject();
    return false;
  }
  path.assign(target);
  proto_state = kStateHeader;
  return true;
}

bool TrackerConn::read_header() {
  size_t length = 0;
  while (char* line = take_line(&length)) {
    (void)line;
    head_bytes_ += length + 1;
    if (head_bytes_ > kTrackerMaxHead) {
      reject();
      return false;
    }
    // The blank line ends the head; header contents are never looked at.
    if (length == 0) {
      respond();
      return false;
    }
  }
  // An unfinished line that would already push the head past the limit is refused without waiting.
  if (head_bytes_ + inbuf.size() > kTrackerMaxHead) reject();
  return false;
}

void TrackerConn::respond() {
  // Stops the head timeout before answering.
  timer = 0;
  if (path.starts_with(kAnnouncePrefix)) {
    const std::string body =
        tracker_announce(ip, std::string_view(path).substr(kAnnouncePrefix.size()));
    send_format("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n",
                int(body.size()));
    send_bytes(body.data(), body.size());
  } else {
    send_text(kUnauthorized);
  }
  close_graceful();
}

// Sends a bare text with no status line, then closes after it is written.
void TrackerConn::reject() {
  timer = 0;
  send_text("invalid request");
  close_graceful();
}

void tracker_accept(StreamSocket& from, uint32_t remote_ip) {
  // The pointer is not kept here; the loop owns the new object.
  new TrackerConn(from, remote_ip);
}

size_t tracker_conn_count() {
  return g_conns;
}

}  // namespace ke
