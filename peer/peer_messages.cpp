/*
 * Frames, parses and dispatches incoming peer wire messages and builds outgoing ones. message_loop
 * reads a 4-byte length prefix in state 3 and waits for the body in state 4. A Piece message is
 * passed on as a view into the receive chain; any other message is taken as contiguous bytes and
 * sent to on_message. on_message checks the length and routes to handlers that update the have
 * bitmap, the sent requests, the upload queue and the torrent's piece state; a false return marks
 * a protocol violation, which ends in bad_packet. Outgoing messages go through send_message, which
 * writes the header and applies a holdback: some message ids cork the socket for a few ticks so
 * small messages go out together, and holdback_tick uncorks it. send_bitfield can leave some held
 * pieces out of the bitfield and announce part of them afterwards as Have messages.
 */
#include <algorithm>
#include <cstring>

#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "net/engine.h"
#include "peer/choker.h"
#include "peer/peer_connection.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace ke {

namespace {

// Upper limit on pieces a lazy bitfield hides, whatever the configured factor.
constexpr int kMaxLazyHidden = 24;

bool wanted_piece_in(const Torrent& t, const std::vector<uint8_t>& peer_have) {
  // Compared byte by byte over the shorter bitmap; bytes past either end are not looked at.
  const size_t n = std::min(peer_have.size(), t.wanted.size());
  for (size_t i = 0; i < n; ++i)
    if (peer_have[i] & t.wanted[i]) return true;
  return false;
}

// Ends the connection on a protocol violation.
void bad_packet(PeerConnection* c) {
  peer_log(c, kLogConnection, u"Disconnect: Bad packet");
  peer_disconnect(c);
}

void on_choke(PeerConnection* c) {
  peer_log(c, kLogGotChoke, u"Got Choke");
  c->peer_choking = 1;
  // The list is emptied first: a withdrawal must not find these requests still listed.
  std::vector<SentRequest> gone;
  gone.swap(c->requests);
  for (const SentRequest& r : gone) block_withdrawn(*c->torrent, r.piece, r.block, true);
  // Nothing is outstanding any more, so the wait clock stops.
  c->wait_since = 0;
}

void set_peer_interested(PeerConnection* c, bool interested) {
  // Only a real change reaches interest_changed, so a repeated Interested does not rerun the
  // choker.
  if (bool(c->peer_interested) == interested) return;
  c->peer_interested = interested;
  interest_changed(c);
}

bool on_have(PeerConnection* c, const uint8_t* m, uint32_t n) {
  // Id byte plus a 4-byte piece index: exactly 5 bytes.
  if (n != 5) return false;
  const uint32_t piece = read_be32(m + 1);
  if (piece >= c->num_pieces) return false;
  // A repeated Have is logged and accepted without being counted a second time.
  if (bit_test(c->have, piece)) {
    peer_log(c, kLogBadHave, u"Got Bad Have %d", piece);
    return true;
  }
  Torrent& t = *c->torrent;
  add_have(t, piece);
  bit_set(c->have, piece);
  // Have can only turn our interest on, never off.
  if (!c->am_interested && bit_test(t.wanted, piece)) set_interested(c, true);
  // Feeds the per-minute rate estimate in estimate_peer_rates.
  c->have_bytes += piece_size(*t.storage, piece);
  peer_log(c, kLogGotHave, u"Got Have %d", piece);
  set_num_have(c, c->num_have + 1);
  return true;
}

bool on_bitfield(PeerConnection* c, const uint8_t* m, uint32_t n) {
  // One bit per piece, rounded up: 10 pieces give 2 bytes, so the message must be 3 bytes.
  const uint32_t bytes = (c->num_pieces + 7) / 8;
  if (n != bytes + 1) return false;
  Torrent& t = *c->torrent;
  // The old bits' availability is taken back before they are replaced, so a second Bitfield does
  // not count pieces twice.
  add_availability(t, c->have.data(), uint32_t(c->have.size()), -1);
  std::fill(c->have.begin(), c->have.end(), 0);
  // The wire puts piece 0 in the high bit (see send_bitfield's `0x80 >> (p & 7)`), while `have`
  // puts it in the low bit (see lazy_hidden_pieces), hence the bit reversal.
  reverse_bits_copy(c->have.data(), m + 1, bytes);
  // Spare bits past the last piece mean nothing.
  if (c->num_pieces % 8) c->have[bytes - 1] &= uint8_t((1u << (c->num_pieces % 8)) - 1);
  add_availability(t, c->have.data(), uint32_t(c->have.size()), +1);
  update_interest(c);
  uint32_t count = 0;
  // Counted after masking, so spare bits never raise `num_have`.
  for (uint8_t b : c->have) count += uint32_t(__builtin_popcount(b));
  set_num_have(c, count);
  return true;
}

bool on_request(PeerConnection* c, const uint8_t* m, uint32_t n) {
  // Id plus piece, offset and length as 32-bit values: 13 bytes.
  if (n != 13) return false;
  const uint32_t piece = read_be32(m + 1), offset = read_be32(m + 5), length = read_be32(m + 9);
  Torrent& t = *c->torrent;
  if (piece >= c->num_pieces || length == 0 || length > kMaxRequestLength) return false;
  // Summed in 64 bits so an offset near 2^32 cannot wrap past the piece-size check.
  if (uint64_t(offset) + length > piece_size(*t.storage, piece)) return false;
  if (!bit_test(t.have, piece)) {
    peer_log(c, kLogBadRequest, u"Got PieceRequest i don't have: %d:%d->%d", piece, offset, length);
    return false;
  }
  // While super-seeding, only the piece offered to this connection may be requested.
  if ((t.flags & kFlagSuperSeeding) && int32_t(piece) != c->superseed_piece) {
    peer_log(c, kLogBadRequest, u"Got Bad Request in SS mode: %d:%d->%d", piece, offset, length);
    return false;
  }
  // A request that arrives while we choke the peer is ignored, not treated as a violation.
  if (c->am_choking) {
    peer_log(c, kLogBadRequest, u"Got Request while choked: %d:%d->%d", piece, offset, length);
    return true;
  }
  peer_log(c, kLogGotRequest, u"Got Request: %d:%d->%d", piece, offset, length);
  if (c->uploads.size() >= kMaxQueuedUploads) return true;  // dropped: the queue is full
  // `job` is null until pump_uploads starts the disk read for this request.
  c->uploads.push_back(new UploadRequest{piece, offset, length, nullptr});
  pump_uploads(c);
  return true;
}

bool on_cancel(PeerConnection* c, const uint8_t* m, uint32_t n) {
  if (n != 13) return false;
  const uint32_t piece = read_be32(m + 1), offset = read_be32(m + 5), length = read_be32(m + 9);
  // Only an exact piece/offset/length match is cancelled, and only the first one.
  auto it = std::find_if(c->uploads.begin(), c->uploads.end(), [&](const UploadRequest* u) {
    return u->piece == piece && u->offset == offset && u->length == length;
  });
  if (it == c->uploads.end()) {
    peer_log(c, kLogCancelUnrequested, u"Got Cancel Unrequested: %d:%d->%d", piece, offset, length);
    return true;
  }
  UploadRequest* u = *it;
  c->uploads.erase(it);
  // forget_upload deletes the request now, or leaves it to the pending read's completion.
  forget_upload(u);
  peer_log(c, kLogGotCancel, u"Got Cancel: %d:%d->%d", piece, offset, length);
  // The cancelled request no longer uses budget, so another read may start.
  pump_uploads(c);
  return true;
}

// A block's payload: contiguous bytes, or the front of the receive chain (so that a block
// goes from the socket's nodes into its own buffer with one copy).
struct Payload {
  const uint8_t* bytes = nullptr;
  ByteChain* chain = nullptr;
  uint32_t length = 0;

  void copy_to(void* dst) const {
    if (bytes)
      std::memcpy(dst, bytes, length);
    else
      (void)chain->copy_out(dst, length);
  }
  // Only a chain needs consuming; contiguous bytes were already taken by take_bytes.
  void drop() const {
    if (chain) chain->consume(length);
  }
};

// Peeks without consuming and skips nodes with nothing unread; 0xFF when no unread byte is found.
uint8_t first_byte(const ByteChain& chain) {
  for (const ChainNode* node = chain.head(); node; node = node->next)
    if (node->unread()) return node->data[node->read];
  return 0xFF;
}

void store_block(PeerConnection* c, uint32_t piece, uint32_t block, const Payload& data) {
  Torrent& t = *c->torrent;
  void* buf = mem_alloc(data.length);
  data.copy_to(buf);
  // The buffer passes to block_received only when it returns true; otherwise it is freed here and
  // counted as wasted.
  if (!block_received(t, piece, block, buf, c->peer)) {
    mem_free(buf);
    t.wasted += data.length;
  }
}

// A block that arrived after its request was withdrawn (a choke or a time-out) and that is
// still welcome.
bool take_late_block(PeerConnection* c, uint32_t piece, uint32_t offset, const Payload& data) {
  Torrent& t = *c->torrent;
  // Only full-size, aligned blocks: with a 16384-byte block, offset 32768 maps to block 2 and
  // offset 1000 is refused.
  if (data.length != t.block_size || offset % t.block_size) return false;
  PartialPiece* pp = find_partial(t, piece);
  const uint32_t block = offset / t.block_size;
  // A short last block of a piece is never taken late.
  if (!pp || block >= pp->num_blocks || block_length(t, piece, block) != t.block_size) return false;
  uint8_t& state = pp->block_state[block];
  // Taken only if the withdrawal marked the block late-ok and no copy has arrived yet.
  if (!(state & kBlockLateOk) || (state & kBlockReceived)) return false;
  // Asked again from someone else: those requests are cancelled once this one is stored.
  if (state & kBlockRequested) state |= kBlockEndgame;
  store_block(c, piece, block, data);
  peer_log(c, kLogGotPiece, u"Got OLD Piece: %d:%d->%d", piece, offset, data.length);
  return true;
}

void on_piece(PeerConnection* c, uint32_t piece, uint32_t offset, const Payload& data) {
  Torrent& t = *c->torrent;
  const uint32_t length = data.length;
  auto it = std::find_if(c->requests.begin(), c->requests.end(), [&](const SentRequest& r) {
    // A block counts as requested only when piece, offset and length all match a sent request.
    return r.piece == piece && r.offset == offset && r.length == length;
  });
  if (it != c->requests.end()) {
    if (c->peer) c->peer->downloaded += length;
    peer_log(c, kLogGotPiece, u"Got Piece: %d:%d->%d", piece, offset, length);
    const uint32_t block = it->block;
    c->requests.erase(it);
    store_block(c, piece, block, data);
    // `wait_since` still holds when the wait began, since it is reset only below, so a block
    // arriving within kUnsnubWithin of that ends the snub; an interested peer then gets a choker
    // pass.
    if (c->snubbed && now - c->wait_since < kUnsnubWithin) {
      c->snubbed = 0;
      if (c->peer_interested) choke_torrent(t, c);
    }
    update_interest(c);
    // The wait clock restarts at each received block, or stops when nothing is outstanding.
    c->wait_since = c->requests.empty() ? 0 : now;
    // Refills only once at most half of `max_requests` is outstanding (see can_request).
    if (can_request(c)) fill_requests(c);
    return;
  }
  if (take_late_block(c, piece, offset, data)) return;
  // Neither requested nor taken late: the payload is discarded and counted as wasted.
  data.drop();
  t.wasted += length;
  peer_log(c, kLogPieceUnrequested, u"Got Piece Unrequested: %d:%d->%d", piece, offset, length);
}

}  // namespace

// ---- Sending ----

uint8_t holdback_ticks(uint8_t id) {
  switch (id) {
    case kMsgUnchoke:
    case kMsgInterested:
    case kMsgNotInterested:
    case kMsgCancel:
      return 1;
    case kMsgHave:
      return 30;
    case kMsgKeepAlive:
      return 5;
    default:
      return 0;
  }
}

void apply_holdback(PeerConnection* c, uint8_t ticks) {
  // A zero holdback uncorks at once and asks for socket service if the socket was corked.
  if (ticks == 0) {
    if (c->sflags & kSockCorked) c->sflags |= kSockNeedsService;
    c->sflags &= uint8_t(~kSockCorked);
    c->cork_ticks = 0;
  } else if (c->cork_ticks == 0) {
    // A cork starts only on an empty output buffer; data already waiting carries this message with
    // it.
    if (!c->outbuf.empty()) return;
    c->sflags |= kSockCorked;
    c->cork_ticks = ticks;
  } else if (ticks < c->cork_ticks) {
    c->cork_ticks = ticks;
  }
}

void holdback_tick(PeerConnection* c) {
  // Counts down only while corked, and releases the socket when the count reaches zero.
  if (c->cork_ticks == 0 || --c->cork_ticks != 0) return;
  peer_log(c, kLogAggregated, u"Sending %d bytes of aggregated data", uint32_t(c->outbuf.size()));
  c->sflags &= uint8_t(~kSockCorked);
  c->sflags |= kSockNeedsService;
}

void send_message(PeerConnection* c, uint8_t id, const void* payload, uint32_t length) {
  c->last_send = now;
  // Applied before the bytes are queued, so apply_holdback sees the buffer as it was before this
  // message.
  apply_holdback(c, holdback_ticks(id));
  uint8_t header[5];
  // The prefix counts the id byte: a 4-byte Have payload gives prefix 5.
  write_be32(header, length + 1);
  header[4] = id;
  c->send_bytes(header, sizeof header);
  if (length) c->send_bytes(payload, length);
}

void send_keepalive(PeerConnection* c) {
  c->last_send = now;
  apply_holdback(c, holdback_ticks(kMsgKeepAlive));
  // A keep-alive is a bare zero-length prefix with no id.
  const uint8_t zero[4] = {};
  c->send_bytes(zero, sizeof zero);
  peer_log(c, kLogKeepAlive, u"Send Keepalive");
}

void send_have(PeerConnection* c, uint32_t piece) {
  // A peer that already has every piece is sent no Have.
  if (c->num_pieces && c->num_have == c->num_pieces) return;
  uint8_t p[4];
  write_be32(p, piece);
  send_message(c, kMsgHave, p, sizeof p);
  peer_log(c, kLogSendHave, u"Send Have %d", piece);
}

namespace {
void send_block_message(PeerConnection* c, uint8_t id, const SentRequest& r) {
  uint8_t p[12];
  write_be32(p, r.piece);
  write_be32(p + 4, r.offset);
  write_be32(p + 8, r.length);
  send_message(c, id, p, sizeof p);
}
}  // namespace

void send_request(PeerConnection* c, const SentRequest& r) {
  send_block_message(c, kMsgRequest, r);
  peer_log(c, kLogRequesting, u"Requesting %d: %d->%d", r.piece, r.offset, r.length);
}

void send_cancel(PeerConnection* c, const SentRequest& r) {
  send_block_message(c, kMsgCancel, r);
  peer_log(c, kLogCancelling, u"Cancelling %d: %d->%d", r.piece, r.offset, r.length);
}

void set_choking(PeerConnection* c, bool choke) {
  if (bool(c->am_choking) == choke) return;
  c->am_choking = choke;
  // Choking drops every queued upload; unchoking records that the peer has been unchoked at least
  // once.
  if (choke)
    drop_uploads(c);
  else
    c->never_unchoked = 0;
  // The flag changes even on an inactive connection, but only an active one is sent the message.
  if (!c->active) return;
  send_message(c, choke ? kMsgChoke : kMsgUnchoke, nullptr, 0);
  peer_log(c, kLogSendChoke, choke ? u"Send Choke" : u"Send Unchoke");
}

void set_interested(PeerConnection* c, bool interested) {
  if (bool(c->am_interested) == interested) return;
  c->am_interested = interested;
  if (!c->active) return;
  send_message(c, interested ? kMsgInterested : kMsgNotInterested, nullptr, 0);
  peer_log(c, kLogSendInterested, interested ? u"Send Interested" : u"Send Not Interested");
  // update_weights triples the weights while we are interested.
  update_weights(c);
}

void update_interest(PeerConnection* c) {
  const Torrent& t = *c->torrent;
  // A paused torrent is never interested.
  if (t.state & kStatePaused) {
    set_interested(c, false);
    return;
  }
  // Interest stays on while requests are outstanding, even with no wanted piece left.
  set_interested(c, !c->requests.empty() || wanted_piece_in(t, c->have));
}

// Each of the up to `n` slots gets two tries. A nonzero mode alternates between the ends (k = 0,
// 1, 2, 3 give 0, n-1, 1, n-2); mode 0 draws at random. Pieces not held or already chosen are
// skipped, so fewer than `n` may come back.
std::vector<uint32_t> lazy_hidden_pieces(const uint8_t* have, uint32_t num_pieces, int factor,
                                         int mode, uint32_t (*rnd)()) {
  std::vector<uint32_t> hidden;
  const int n = std::min(factor, kMaxLazyHidden);
  std::vector<bool> taken(num_pieces, false);
  for (int k = 0; k < 2 * n && int(hidden.size()) < n && num_pieces > 0; ++k) {
    uint32_t p;
    if (mode != 0)
      p = k % 2 == 0 ? uint32_t(k / 2) : num_pieces - 1 - uint32_t((k - 1) / 2);
    else
      p = rnd() % num_pieces;
    if (p >= num_pieces || taken[p] || !((have[p >> 3] >> (p & 7)) & 1)) continue;
    taken[p] = true;
    hidden.push_back(p);
  }
  return hidden;
}

void send_bitfield(PeerConnection* c) {
  const Torrent& t = *c->torrent;
  // Super-seeding or holding nothing: no bitfield is sent.
  if ((t.flags & kFlagSuperSeeding) || t.num_have == 0) return;
  const uint32_t bytes = (t.num_pieces + 7) / 8;
  std::vector<uint8_t> wire(bytes);
  reverse_bits_copy(wire.data(), t.have.data(), bytes);
  std::vector<uint32_t> hidden;
  if (g_settings.peer_lazy_bitfield) {
    hidden = lazy_hidden_pieces(t.have.data(), t.num_pieces, g_settings.peer_lazy_bitfield_factor,
                                g_settings.peer_lazy_bitfield_mode, random_u32);
    // Clears the hidden piece's bit in wire order, high bit first.
    for (uint32_t p : hidden) wire[p >> 3] &= uint8_t(~(0x80u >> (p & 7)));
  }
  send_message(c, kMsgBitfield, wire.data(), bytes);
  // With 5 hidden and `keep` 2, `announce` is 3: hidden[2], hidden[1] and hidden[0] are sent as
  // Have, and the last 2 are not announced here.
  const size_t keep = std::min<size_t>(g_settings.peer_lazy_bitfield_nohave, t.num_pieces / 2);
  const size_t announce = hidden.size() > keep ? hidden.size() - keep : 0;
  for (size_t i = announce; i-- > 0;) send_have(c, hidden[i]);
}

// ---- Receiving ----

bool on_message(PeerConnection* c, const uint8_t* m, uint32_t n) {
  // `m[0]` is the id, and `n` counts it.
  switch (m[0]) {
    case kMsgChoke:
      if (n != 1) return false;
      on_choke(c);
      return true;
    case kMsgUnchoke:
      if (n != 1) return false;
      peer_log(c, kLogGotChoke, u"Got Unchoke");
      c->peer_choking = 0;
      // Unchoke refills at once, without the half-empty test of can_request.
      fill_requests(c);
      return true;
    case kMsgInterested:
      if (n != 1) return false;
      peer_log(c, kLogGotInterested, u"Got Interested");
      // The peer's interest is recorded only while it lacks some piece.
      set_peer_interested(c, c->num_have != c->num_pieces);
      return true;
    case kMsgNotInterested:
      if (n != 1) return false;
      peer_log(c, kLogGotInterested, u"Got Not Interested");
      set_peer_interested(c, false);
      return true;
    case kMsgHave:
      return on_have(c, m, n);
    case kMsgBitfield:
      return on_bitfield(c, m, n);
    case kMsgRequest:
      return on_request(c, m, n);
    case kMsgPiece:
      if (n < 9) return false;
      on_piece(c, read_be32(m + 1), read_be32(m + 5), Payload{m + 9, nullptr, n - 9});
      return true;
    case kMsgCancel:
      return on_cancel(c, m, n);
    case kMsgExtension:
      // Needs at least 4 bytes in all; the handler gets the message without its id byte.
      return n >= 4 && on_extension_message(c, m + 1, n - 1);
    default:
      return false;
  }
}

// Returns true after a whole message was handled, false when more input is needed or the
// connection is closing.
bool message_loop(PeerConnection* c) {
  if (c->proto_state == 3) {
    c->timer = kIdleTimeout;
    // While waiting for input, queued uploads are still moved along.
    if (c->inbuf.size() < 4) {
      if (!c->uploads.empty()) pump_uploads(c);
      return false;
    }
    uint8_t prefix[4];
    (void)c->copy_out(prefix, 4);
    const uint32_t length = read_be32(prefix);
    // A keep-alive has no body, so the state stays 3.
    if (length == 0) {
      peer_log(c, kLogKeepAlive, u"Got KeepAlive");
      return true;
    }
    if (length > kMaxMessageLength) {
      bad_packet(c);
      return false;
    }
    c->msg_len = length;
    c->proto_state = 4;
  }
  c->timer = kIdleTimeout;
  if (c->inbuf.size() < c->msg_len) {
    if (!c->uploads.empty()) pump_uploads(c);
    return false;
  }
  // A Piece message skips take_bytes: its 9-byte head is copied out and the payload stays in the
  // chain for on_piece.
  if (c->msg_len >= 9 && first_byte(c->inbuf) == kMsgPiece) {
    // A block goes straight from the receive nodes into its own buffer.
    uint8_t head[9];
    (void)c->copy_out(head, sizeof head);
    on_piece(c, read_be32(head + 1), read_be32(head + 5),
             Payload{nullptr, &c->inbuf, c->msg_len - 9});
    // on_piece may have disconnected; the state is then left alone.
    if (c->sstate == kSockClosing) return false;
    c->proto_state = 3;
    return true;
  }
  const uint8_t* m = c->take_bytes(c->msg_len);
  if (!on_message(c, m, c->msg_len)) {
    // A handler that already closed the connection is not disconnected a second time.
    if (c->sstate != kSockClosing) bad_packet(c);
    return false;
  }
  if (c->sstate == kSockClosing) return false;
  c->proto_state = 3;
  return true;
}

}  // namespace ke
