/*
 * Runs each peer connection from its connect or accept through the handshake into the message
 * loop, opens outgoing connections and accepts incoming ones, and tears connections down.
 * process() dispatches on proto_state: outgoing sockets go 0→1→2, accepted ones 100→104→101→102,
 * and both paths end in handshake_complete, which sets state 3 for message_loop. A socket error or
 * time-out enters error_state (98 while connecting, 99 after), and process hands that state to
 * on_protocol_error. The global counters and the torrent's half-open count are kept in step by the
 * constructor and destructor, connect_peers, leave_half_open and peer_disconnect.
 */
#include "peer/peer_connection.h"

#include <algorithm>
#include <cstring>

#include "bencode/bencode.h"
#include "foundation/endian.h"
#include "foundation/format.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "net/engine.h"
#include "net/error_text.h"
#include "net/ipfilter.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "peer/choker.h"
#include "peer/client_id.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/session_tick.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

uint32_t peer_log_mask = 0;
uint32_t peer_log_ip = 0;
uint32_t peer_conn_count = 0;
uint32_t half_open_count = 0;
uint32_t handshakes_total = 0;
uint32_t incoming_total = 0;

namespace {

// A length byte of 19 followed by the 19-character protocol name; each handshake's first 20 bytes
// are compared with it.
constexpr char kProtocol[] =
    "\x13"
    "BitTorrent protocol";               // the first 20 bytes
// Handshake layout: bytes 0–19 protocol, 20–27 reserved (so byte 25 is reserved byte 5), 28–47
// info-hash, 48–67 peer id.
constexpr uint8_t kExtensionBit = 0x10;  // reserved byte 5
constexpr char kClientVersion[] = "Kestrune 1.1.2.0";

// Outgoing time-outs and those of the incoming handshake, seconds.
constexpr uint16_t kConnectTimeout = 8;
constexpr uint16_t kHandshakeTimeout = 20;
constexpr uint16_t kIncomingTimeout = 30;

// Error states: connecting, and after the connect.
constexpr uint16_t kProtoConnectError = 98;
// These are values of proto_state, entered through error_state; process() sends both to
// on_protocol_error.
constexpr uint16_t kProtoError = 99;

// Retry delay by fail_score, seconds.
constexpr int kRetryDelay[8] = {30, 30, 60, 60, 120, 120, 240, 360};
// connect_candidate rejects fail_score >= 8, so kRetryDelay is indexed only 0..7. Example:
// fail_score 3 and retry_jitter 10 wait 60 + 10 = 70 s after last_attempt.
constexpr uint16_t kMaxFailScore = 8;

std::array<uint8_t, 20> our_id{};
bool our_id_set = false;
TrackerHandoff tracker_handoff = nullptr;

// Guarded by the half_open flag, so the call from state 1, from a connect error and from
// peer_disconnect decrements the counters once between them.
void leave_half_open(PeerConnection* c) {
  if (!c->half_open) return;
  c->half_open = 0;
  --half_open_count;
  if (c->torrent) --c->torrent->half_open;
}

// Bytes at the front of a chain without consuming them; false when fewer are queued.
bool peek(const ByteChain& chain, uint8_t* out, size_t n) {
  // The size check up front means the walk below finds all n bytes before the chain ends.
  if (chain.size() < n) return false;
  for (const ChainNode* node = chain.head(); n > 0 && node; node = node->next) {
    const size_t k = std::min<size_t>(n, node->unread());
    std::memcpy(out, node->data + node->read, k);
    out += k;
    n -= k;
  }
  return true;
}

// `word` must be upper case; only the peer's bytes are folded. A word longer than n bytes never
// matches.
bool starts_with_nocase(const uint8_t* bytes, size_t n, const char* word) {
  for (size_t i = 0; word[i]; ++i) {
    if (i >= n) return false;
    char a = char(bytes[i]);
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (a != word[i]) return false;
  }
  return true;
}

// What follows every completed handshake: the log line, the extension handshake, the
// bitfield, and the message loop.
void handshake_complete(PeerConnection* c) {
  peer_log(c, kLogConnection, u"Handshake completed");
  // The extension handshake goes out only when the peer set the reserved bit, and it goes before
  // the bitfield.
  if (c->supports_extensions) send_extension_handshake(c);
  send_bitfield(c);
  c->proto_state = 3;
  c->timer = kIdleTimeout;
}

void close_silently(PeerConnection* c) {
  peer_disconnect(c);
}

void disconnect_with(PeerConnection* c, const char16_t* text) {
  peer_log(c, kLogConnection, u"%s", text);
  peer_disconnect(c);
}

// State 2: the reply to our handshake.
bool outgoing_reply(PeerConnection* c) {
  // take_bytes yields null until all 68 bytes are buffered; returning false waits for more data.
  uint8_t* h = c->take_bytes(kHandshakeBytes);
  if (!h) return false;
  Torrent& t = *c->torrent;
  if (std::memcmp(h, kProtocol, 20) != 0 || std::memcmp(h + 28, t.info_hash.data(), 20) != 0) {
    disconnect_with(c, u"Disconnect: Invalid header");
    return false;
  }
  c->supports_extensions = (h[25] & kExtensionBit) != 0;
  PeerRecord* r = c->peer;
  // A reply carrying our own id means we dialled ourselves; the ban keeps connect_candidate from
  // choosing this record again.
  if (std::memcmp(h + 48, local_peer_id().data(), 20) == 0) {
    r->banned = true;
    close_silently(c);
    return false;
  }
  ++handshakes_total;
  c->active = 1;
  std::memcpy(r->peer_id.data(), h + 48, 20);
  r->handshaked = 1;
  // connect_peers raised fail_score before the attempt; a completed handshake clears it.
  r->fail_score = 0;
  handshake_complete(c);
  return true;
}

// State 104: a peer, or a web request for the embedded tracker.
bool incoming_first_bytes(PeerConnection* c) {
  uint8_t first[4];
  // Peeked, not consumed, so a peer's handshake stays whole for incoming_header.
  if (!peek(c->inbuf, first, 4)) return false;
  if ((starts_with_nocase(first, 4, "GET") || starts_with_nocase(first, 4, "POST")) &&
      g_settings.bt_enable_tracker && tracker_handoff) {
    tracker_handoff(*c, c->ip);
    // The tracker has taken the stream over, so this object only closes.
    c->close_now();
    return false;
  }
  // peer_conn_count already includes this connection, counted by its constructor.
  if (int64_t(peer_conn_count) >= g_settings.conns_globally) {
    close_silently(c);
    return false;
  }
  c->proto_state = 101;
  return true;
}

// State 101: the header and the info-hash.
bool incoming_header(PeerConnection* c) {
  // Only 48 bytes (protocol, reserved, info-hash): the torrent must be known before we reply with
  // our handshake, and the peer id is read in state 102.
  uint8_t* h = c->take_bytes(48);
  if (!h) return false;
  if (std::memcmp(h, kProtocol, 20) != 0) {
    disconnect_with(c, u"Disconnect: Bad header");
    return false;
  }
  c->supports_extensions = (h[25] & kExtensionBit) != 0;
  std::array<uint8_t, 20> hash;
  std::memcpy(hash.data(), h + 28, 20);
  Torrent* t = find_torrent(hash);
  if (!t || !(t->state & kStateRunning)) {
    disconnect_with(c, u"Disconnect: No such torrent");
    return false;
  }
  // The max with 0 lets a negative setting refuse every incoming connection instead of wrapping
  // when cast to size_t.
  if (t->conns.size() >= size_t(std::max(g_settings.conns_per_torrent, 0))) {
    close_silently(c);
    return false;
  }
  send_handshake(c, t->info_hash);
  peer_attach_torrent(c, *t);
  c->proto_state = 102;
  return true;
}

// State 102: the peer id.
bool incoming_peer_id(PeerConnection* c) {
  uint8_t* id = c->take_bytes(20);
  if (!id) return false;
  // Found again (which forgives some connect failures) or added with its port unknown.
  PeerRecord* r = add_peer(*c->torrent, nullptr, {}, c->ip, -1);
  // A record that already has a connection or is banned closes the duplicate.
  if (r->conn || r->banned) {
    close_silently(c);
    return false;
  }
  std::memcpy(r->peer_id.data(), id, 20);
  r->handshaked = true;
  peer_attach_record(c, r);
  c->incoming = 1;
  c->active = 1;
  update_weights(c);
  handshake_complete(c);
  return true;
}

void on_connect_error(PeerConnection* c, int code) {
  leave_half_open(c);
  // Refused and timed-out connects add 2 on top of the 1 that connect_peers added before the
  // attempt.
  if ((code == kWsaConnRefused || code == kWsaTimedOut) && c->peer) c->peer->fail_score += 2;
}

void on_protocol_error(PeerConnection* c) {
  const int code = c->last_error;
  const bool connecting = c->proto_state == kProtoConnectError;
  if (connecting) on_connect_error(c, code);
  // A time-out while still connecting falls through to the generic branch: logged as a peer error
  // only when connection logging is on.
  if (code == kWsaTimedOut && !connecting)
    disconnect_with(c, u"Disconnect: Timed out");
  else if (code == kWsaConnAborted)
    disconnect_with(c, u"Disconnect: Peer EOF.");
  else if (peer_log_mask & kLogConnection)
    disconnect_with(c, wformat_temp(u"Disconnect: Peer error: %s", error_text(code)));
  else
    peer_disconnect(c);
}

bool connect_candidate(const Torrent& t, const PeerRecord& r) {
  if (r.conn || r.port == 0xFFFF || r.fail_score >= kMaxFailScore || r.banned) return false;
  // Waits kRetryDelay[fail_score] plus the record's 0–31 s jitter since last_attempt.
  if (now - r.last_attempt < int64_t(r.retry_jitter) + kRetryDelay[r.fail_score]) return false;
  // Seeds are not dialled once every wanted piece is verified.
  return !(all_wanted_verified(t) && r.seed);
}

}  // namespace

const std::array<uint8_t, 20>& local_peer_id() {
  if (!our_id_set) {
    std::memcpy(our_id.data(), "-KE131B-", 8);
    // Each random_u32 call contributes only its low byte.
    for (size_t i = 8; i < 20; ++i) our_id[i] = uint8_t(random_u32());
    our_id_set = true;
  }
  return our_id;
}

void set_local_peer_id(const std::array<uint8_t, 20>& id) {
  our_id = id;
  our_id_set = true;
}

void set_tracker_handoff(TrackerHandoff handoff) {
  tracker_handoff = handoff;
}

// ---- The object ----

PeerConnection::PeerConnection() {
  ++peer_conn_count;
  last_active = now;
}

PeerConnection::~PeerConnection() {
  --peer_conn_count;
  // A connection the loop destroys without peer_disconnect (shutdown) still lets go of
  // everything it refers to.
  if (torrent || peer || half_open) peer_disconnect(this);
}

void PeerConnection::on_timer() {
  on_error(kWsaTimedOut);
}

bool PeerConnection::process() {
  switch (proto_state) {
    case 0:
      timer = kConnectTimeout;
      error_state = kProtoConnectError;
      proto_state = 1;
      peer_log(this, kLogConnecting, u"Connecting: port %d", remote_port);
      connect_ip(ip, remote_port);
      // A connect that completed or failed at once goes on now.
      return sstate != kSockConnecting;
    case 1:
      leave_half_open(this);
      timer = kHandshakeTimeout;
      send_handshake(this, torrent->info_hash);
      update_weights(this);
      error_state = kProtoError;
      proto_state = 2;
      return true;
    case 2:
      return outgoing_reply(this);
    case 3:
    case 4:
      return message_loop(this);
    // on_accept sets state 100 and error_state; this step only starts the incoming time-out.
    case 100:
      proto_state = 104;
      timer = kIncomingTimeout;
      error_state = kProtoError;
      return true;
    case 104:
      return incoming_first_bytes(this);
    case 101:
      return incoming_header(this);
    case 102:
      return incoming_peer_id(this);
    case kProtoConnectError:
    case kProtoError:
      on_protocol_error(this);
      return false;
    default:
      return false;
  }
}

PeerConnection* peer_new() {
  return new PeerConnection;
}

void peer_attach_torrent(PeerConnection* c, Torrent& t) {
  c->torrent = &t;
  c->num_pieces = t.num_pieces;
  // Rounds the bitfield bytes up with slack: 10 pieces gives (10 + 31) / 8 = 5 bytes.
  c->have.assign((size_t(t.num_pieces) + 31) / 8, 0);
  c->num_have = 0;
  c->last_send = now;
  // conn_index is the position in t.conns, which peer_disconnect uses for its swap-removal.
  c->conn_index = uint32_t(t.conns.size());
  t.conns.push_back(c);
}

void peer_attach_record(PeerConnection* c, PeerRecord* r) {
  c->peer = r;
  r->conn = c;
  peer_acquire(r);
}

int connect_peers(Torrent& t, int budget) {
  std::vector<PeerRecord*> candidates;
  for (PeerRecord* r : t.peers)
    if (connect_candidate(t, *r)) candidates.push_back(r);
  // Draws without replacement: the drawn slot is filled with the last candidate and the vector
  // shrinks. A blocked address is dropped without spending budget.
  while (!candidates.empty() && budget > 0) {
    const size_t k = random_u32() % candidates.size();
    PeerRecord* r = candidates[k];
    candidates[k] = candidates.back();
    candidates.pop_back();
    if (ip_blocked(r->ip)) continue;
    // Counted as a failure before the attempt; a completed handshake resets it to 0.
    ++r->fail_score;
    r->last_attempt = now;
    r->retry_jitter = uint8_t(random_u32() % 32);
    PeerConnection* c = peer_new();
    c->ip = r->ip;
    c->remote_port = r->port;
    peer_attach_torrent(c, t);
    peer_attach_record(c, r);
    ++t.half_open;
    ++half_open_count;
    c->half_open = 1;
    --budget;
  }
  return budget;
}

void on_accept(ListenSocket& listener) {
  // Drains every pending accept; during shutdown and for filtered addresses the socket is closed
  // at once.
  for (;;) {
    uint32_t ip = 0;
    uint16_t port = 0;
    int s = listener.accept_one(&ip, &port);
    if (s == kNoSocket) return;
    if (shutting_down) {
      socket_close(s);
      continue;
    }
    if (ip_blocked(ip)) {
      char dotted[16];
      engine_log(wformat_temp(u"IpFilter blocked peer %S", format_ipv4(dotted, ip)));
      socket_close(s);
      continue;
    }
    ++incoming_total;
    PeerConnection* c = peer_new();
    c->ip = ip;
    c->proto_state = 100;
    c->error_state = kProtoError;
    c->adopt_socket(s);
    char dotted[16];
    peer_log(c, kLogIncoming, u"Incoming connection from %S", format_ipv4(dotted, ip));
  }
}

void peer_disconnect(PeerConnection* c) {
  // Order matters: the record is released first, then the torrent's list, choker, requests,
  // uploads and availability, and only then the socket closes.
  leave_half_open(c);
  if (PeerRecord* r = c->peer) {
    if (c->active) r->last_seen = now;
    r->last_attempt = now;
    r->conn = nullptr;
    c->peer = nullptr;
    peer_release(r);
  }
  c->active = 0;
  if (Torrent* t = c->torrent) {
    const uint32_t i = c->conn_index;
    // The identity check skips the removal when the connection is no longer at its recorded slot,
    // so it cannot be removed twice.
    if (i < t->conns.size() && t->conns[i] == c) {
      t->conns[i] = t->conns.back();
      t->conns[i]->conn_index = i;
      t->conns.pop_back();
    }
    if (c->peer_interested) {
      // Cleared before choke_torrent, so its incremental run sees the peer as not interested.
      c->peer_interested = 0;
      choke_torrent(*t, c);
    }
    withdraw_all_requests(c, false);
    drop_uploads(c);
    // Subtracts this peer's pieces from the torrent's availability counts.
    add_availability(*t, c->have.data(), uint32_t(c->have.size()), -1);
    c->have.clear();
    c->have.shrink_to_fit();
    c->torrent = nullptr;
  }
  if (c->sstate != kSockClosing) c->close_now();
}

void peer_log_line(const PeerConnection* c, uint32_t bit, const char16_t* text) {
  if (!(peer_log_mask & bit)) return;
  // A nonzero peer_log_ip limits lines to that one address.
  if (peer_log_ip != 0 && peer_log_ip != c->ip) return;
  char dotted[16];
  format_ipv4(dotted, c->ip);
  std::u16string line = wformat_alloc(u"%-16S: ", dotted);
  if (c->active && c->peer)
    line += wformat_alloc(u"[%-15s]: ", identify_client(c->peer->peer_id.data()).c_str());
  line += text;
  engine_log(line.c_str());
}

void send_handshake(PeerConnection* c, const std::array<uint8_t, 20>& info_hash) {
  uint8_t h[kHandshakeBytes] = {};
  std::memcpy(h, kProtocol, 20);
  h[25] = kExtensionBit;
  std::memcpy(h + 28, info_hash.data(), 20);
  std::memcpy(h + 48, local_peer_id().data(), 20);
  c->send_bytes(h, sizeof h);
}

void send_extension_handshake(PeerConnection* c) {
  char text[128];
  // Byte 0 is extended message id 0, the extension handshake; then a bencoded dict with an empty
  // "m", "p" our listening port and "v" our length-prefixed version string. n + 1 counts that id
  // byte.
  text[0] = 0;
  const size_t n =
      format_into_n(text + 1, sizeof text - 1, "d1:mde1:pi%de1:v%d:%se", int(listen_port()),
                    int(sizeof kClientVersion - 1), kClientVersion);
  send_message(c, kMsgExtension, text, uint32_t(n + 1));
}

bool on_extension_message(PeerConnection* c, const uint8_t* payload, uint32_t n) {
  // Only the extension handshake (id 0) is read; a payload that decodes but is not a dictionary is
  // accepted and ignored.
  if (n < 3 || payload[0] != 0) return false;
  BencValue v;
  if (!bdecode_all(payload + 1, n - 1, &v)) return false;
  if (!v.is_dict()) return true;
  const BencValue* p = dict_find(&v, "p");
  // Only ports 1..65535 are taken, and only once the connection has a record.
  if (p && p->is_int() && p->integer > 0 && p->integer <= 0xFFFF && c->peer)
    c->peer->port = uint16_t(p->integer);
  const BencValue* ver = dict_find(&v, "v");
  if (ver && ver->is_string())
    c->client_name = decode_text(kCodePageDetect, ver->bytes, ptrdiff_t(ver->count));
  (void)dict_find(&v, "m");  // extension message numbers: none is used
  return true;
}

}  // namespace ke
