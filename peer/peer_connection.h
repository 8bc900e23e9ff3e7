// PeerConnection: the socket object that speaks the peer wire protocol with one remote peer
// for one torrent. This header holds the object, the process-wide counters, the handshake
// and connection management (peer_connection.cpp), the messages and the request pipeline
// (peer_messages.cpp, peer_requests.cpp).
//
// States of proto_state: outgoing 0 (connect) -> 1 (connected: send our handshake) -> 2
// (await the 68-byte reply); incoming 100 (accepted) -> 104 (first 4 bytes: tracker or
// peer) -> 101 (48 bytes of handshake) -> 102 (the 20-byte peer id); then the message loop,
// 3 (a length prefix) and 4 (the message body). An error enters error_state: 98 while
// connecting, 99 afterwards.
//
// Threads: network thread, or a thread holding engine_lock. Nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "net/socket.h"

namespace ke {

struct Torrent;
struct PeerRecord;
struct DiskJob;
struct PartialPiece;

// ---- Constants of the wire ----

inline constexpr uint32_t kHandshakeBytes = 68;
inline constexpr uint32_t kMaxRequestLength = 16384;  // largest block a peer may ask for
inline constexpr uint32_t kUploadHeaderRoom = 13;     // length, id, piece, offset
inline constexpr int kKeepAliveAfter = 120;           // seconds without sending
inline constexpr int kSnubAfter = 60;                 // seconds of waiting for a block
inline constexpr int kUnsnubWithin = 45;              // a block within this clears the snub
inline constexpr int kIdleTimeout = 200;              // seconds in the message loop
inline constexpr uint8_t kMinRequests = 2;
inline constexpr uint8_t kMaxRequests = 200;
// Requests a new connection keeps outstanding until its download rate is first measured
// (1 MiB in 16 KiB blocks): two at a time would hold the first seconds to two blocks per
// round trip, and the rate that sets the depth would grow from that trickle.
inline constexpr uint8_t kStartRequests = 64;
// The longest message accepted: a block of the largest size we ask for with its 9-byte
// header, and a bitfield of the most pieces a torrent may have, with room for extension
// messages. A longer announced length ends the connection before anything is buffered.
inline constexpr uint32_t kMaxMessageLength = 128 * 1024;
// The most requests a peer may have queued with us; later ones are dropped until the queue
// drains, so a peer that requests without end cannot grow our memory.
inline constexpr uint32_t kMaxQueuedUploads = 512;

// Message ids.
enum : uint8_t {
  kMsgChoke = 0,
  kMsgUnchoke = 1,
  kMsgInterested = 2,
  kMsgNotInterested = 3,
  kMsgHave = 4,
  kMsgBitfield = 5,
  kMsgRequest = 6,
  kMsgPiece = 7,
  kMsgCancel = 8,
  kMsgExtension = 20,
  kMsgKeepAlive = 0xFF,  // not on the wire: the hold-back key of a keep-alive
};

// Bits of peer_log_mask.
enum : uint32_t {
  kLogKeepAlive = 1u << 0,
  kLogRequesting = 1u << 1,
  kLogCancelling = 1u << 2,
  kLogSendHave = 1u << 3,
  kLogSendChoke = 1u << 4,
  kLogSendInterested = 1u << 5,
  kLogSendPiece = 1u << 6,
  kLogBadRequest = 1u << 7,
  kLogGotRequest = 1u << 8,
  kLogGotCancel = 1u << 9,
  kLogCancelUnrequested = 1u << 10,
  kLogGotPiece = 1u << 11,
  kLogPieceUnrequested = 1u << 12,
  kLogGotChoke = 1u << 13,
  kLogGotInterested = 1u << 14,
  kLogGotHave = 1u << 15,
  kLogBadHave = 1u << 16,
  kLogConnection = 1u << 17,
  kLogAggregated = 1u << 18,
  kLogConnecting = 1u << 20,
  kLogIncoming = 1u << 21,
  kLogPieceComplete = 1u << 23,
};

// Which peer lines are written, and for which address (0 = every peer).
extern uint32_t peer_log_mask;
extern uint32_t peer_log_ip;

// Process-wide counters (network thread).
extern uint32_t peer_conn_count;   // objects alive
extern uint32_t half_open_count;   // outgoing connects pending
extern uint32_t handshakes_total;  // outgoing handshakes completed
extern uint32_t incoming_total;    // incoming connections accepted

// Our peer id ("-KE131B-" and 12 random bytes unless set), sent in every handshake.
[[nodiscard]] const std::array<uint8_t, 20>& local_peer_id();
void set_local_peer_id(const std::array<uint8_t, 20>& id);

// An outstanding request to the peer: what was asked and when.
struct SentRequest {
  uint32_t piece = 0;
  uint32_t block = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  int64_t sent = 0;
};

// A block the peer asked us for; `job` is the disk read once issued.
struct UploadRequest {
  uint32_t piece = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  DiskJob* job = nullptr;
};

struct PeerConnection : public StreamSocket {
  PeerConnection();  // counts itself in peer_conn_count
  ~PeerConnection() override;

  [[nodiscard]] bool process() override;
  void on_timer() override;  // an error 10060

  PeerRecord* peer = nullptr;  // null until the incoming handshake completes, and afterwards
  Torrent* torrent = nullptr;
  uint32_t msg_len = 0;
  std::vector<uint8_t> have;  // the peer's pieces, memory order
  uint32_t num_pieces = 0;
  uint32_t num_have = 0;
  uint8_t active = 0;  // handshake complete: messages may be sent
  uint8_t half_open = 0;
  uint8_t am_choking = 1;
  uint8_t am_interested = 0;
  uint8_t peer_choking = 1;
  uint8_t peer_interested = 0;
  // Choker bookkeeping.
  uint8_t never_unchoked = 1;
  uint8_t optimistic = 0;
  uint8_t optimistic_done = 0;
  uint8_t snubbed = 0;
  uint8_t incoming = 0;
  uint8_t supports_extensions = 0;
  uint8_t max_requests = kStartRequests;
  uint8_t rate_known = 0;  // a download rate was measured: the tick sets max_requests from it
  uint8_t cork_ticks = 0;
  uint8_t rate_samples = 0;
  uint32_t conn_index = 0;
  int64_t last_send = 0;
  int64_t wait_since = 0;  // since when a block is awaited; 0 = not waiting
  int64_t last_active = 0;
  uint32_t have_bytes = 0;
  float peer_rate = 0;
  std::vector<SentRequest> requests;    // oldest first
  std::vector<UploadRequest*> uploads;  // oldest first
  std::u16string client_name;           // "v" of the extension handshake
  uint32_t ip = 0;                      // remote address (first dotted number highest)
  uint16_t remote_port = 0;             // outgoing: the port dialled
  int32_t superseed_piece = -1;
};

// ---- Connections (peer_connection.cpp) ----

// A connection in the initial outgoing state.
[[nodiscard]] PeerConnection* peer_new();
void peer_attach_torrent(PeerConnection* c, Torrent& t);
void peer_attach_record(PeerConnection* c, PeerRecord* r);
// Opens up to `budget` outgoing connections to the torrent's candidates; returns what is
// left of the budget.
int connect_peers(Torrent& t, int budget);
// The listening socket's accept handler.
void on_accept(ListenSocket& listener);
// Detaches the connection from its record and torrent and closes it. Every disconnection
// goes through here.
void peer_disconnect(PeerConnection* c);
// Writes a peer line when `bit` is set in peer_log_mask and the address passes the filter:
// the dotted address, for an active connection the client name, then the text.
void peer_log_line(const PeerConnection* c, uint32_t bit, const char16_t* text);
template <class... A>
void peer_log(const PeerConnection* c, uint32_t bit, const char16_t* format, const A&... args);

void send_handshake(PeerConnection* c, const std::array<uint8_t, 20>& info_hash);
void send_extension_handshake(PeerConnection* c);
// Reads the peer's extension handshake (payload after the id); false: bad packet.
[[nodiscard]] bool on_extension_message(PeerConnection* c, const uint8_t* payload, uint32_t n);

// The embedded tracker takes incoming connections that begin with GET or POST; null while
// it does not exist. It takes the stream over (StreamSocket::take_over) and the address.
using TrackerHandoff = void (*)(StreamSocket& from, uint32_t ip);
void set_tracker_handoff(TrackerHandoff handoff);

// ---- Messages (peer_messages.cpp) ----

// One message: header (length + 1, id) and payload, with the id's hold-back.
void send_message(PeerConnection* c, uint8_t id, const void* payload, uint32_t length);
void send_keepalive(PeerConnection* c);
void send_have(PeerConnection* c, uint32_t piece);
void send_request(PeerConnection* c, const SentRequest& r);
void send_cancel(PeerConnection* c, const SentRequest& r);
void set_choking(PeerConnection* c, bool choke);
void set_interested(PeerConnection* c, bool interested);
void update_interest(PeerConnection* c);
void send_bitfield(PeerConnection* c);
// The pieces the lazy bitfield hides, in the order they were chosen: up to min(factor, 24)
// pieces we have, from both ends alternately (mode != 0) or at random (mode 0, `rnd`).
[[nodiscard]] std::vector<uint32_t> lazy_hidden_pieces(const uint8_t* have, uint32_t num_pieces,
                                                       int factor, int mode, uint32_t (*rnd)());
// Hold-back ticks of a message id (kMsgKeepAlive for a keep-alive).
[[nodiscard]] uint8_t holdback_ticks(uint8_t id);
// Applies a hold-back of `ticks` seconds (0: send everything queued now).
void apply_holdback(PeerConnection* c, uint8_t ticks);
// The per-second countdown of the hold-back.
void holdback_tick(PeerConnection* c);
// Handles one whole message (id and payload, `n` bytes); false is a bad packet.
[[nodiscard]] bool on_message(PeerConnection* c, const uint8_t* msg, uint32_t n);
// Runs the message loop on what inbuf holds (states 3 and 4).
[[nodiscard]] bool message_loop(PeerConnection* c);

// ---- Requests, uploads and the tick (peer_requests.cpp) ----

[[nodiscard]] bool can_request(const PeerConnection* c);
void fill_requests(PeerConnection* c);
// Drops every outstanding request; the blocks go back to the picker (with the late mark
// when late_ok).
void withdraw_all_requests(PeerConnection* c, bool late_ok);
// The request time-outs of one tick.
void request_timeouts(PeerConnection* c);
// The arithmetic of it: which of `reqs` (oldest first) time out at `now` with download rate
// `rate`, by index; requests stamped in the future are restamped to now.
[[nodiscard]] std::vector<size_t> expired_requests(std::vector<SentRequest>& reqs, int64_t now,
                                                   uint32_t rate);
// Target queue length from the download rate.
[[nodiscard]] uint8_t target_requests(uint32_t down_rate, uint32_t block_size, uint8_t factor,
                                      bool snubbed);
// The tick's new max_requests: `current` while no rate was ever measured (and not snubbed),
// else target_requests.
[[nodiscard]] uint8_t next_max_requests(uint8_t current, bool rate_known, uint32_t down_rate,
                                        uint32_t block_size, uint8_t factor, bool snubbed);
void pump_uploads(PeerConnection* c);
// Forgets queued uploads; reads still pending finish without the connection.
void drop_uploads(PeerConnection* c);
// Frees one upload taken off the queue, or leaves it to its pending read to free.
void forget_upload(UploadRequest* u);
void update_weights(PeerConnection* c);
void superseed_step(PeerConnection* c);
void peer_tick(PeerConnection* c);
// Sets num_have and what follows from it (seed mark, closing a seed when we are complete).
// False when the connection was closed.
bool set_num_have(PeerConnection* c, uint32_t n);
// The peer's interest changed: let the choker run.
void interest_changed(PeerConnection* c);

template <class... A>
void peer_log(const PeerConnection* c, uint32_t bit, const char16_t* format, const A&... args) {
  if (!(peer_log_mask & bit)) return;
  peer_log_line(c, bit, wformat_temp(format, args...));
}

}  // namespace ke
