/*
 * Manages the block requests this side sends and the uploads it serves. fill_requests asks the
 * picker for blocks up to `max_requests` and records each as a SentRequest; request_timeouts
 * cancels and withdraws requests that waited longer than a limit scaled by the download rate;
 * next_max_requests retunes the pipeline depth from that rate. Uploads queued by on_request become
 * disk reads in pump_uploads within a byte budget, and on_read_done frames each finished block as
 * a Piece message and pumps again. peer_tick runs these every tick together with keep-alives, snub
 * detection, weights, holdback, name lookup and the super-seeding step.
 */
#include <algorithm>

#include "foundation/endian.h"
#include "foundation/random.h"
#include "net/country.h"
#include "net/byte_chain.h"
#include "net/engine.h"
#include "net/network_loop.h"
#include "peer/choker.h"
#include "peer/peer_connection.h"
#include "peer/picker.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

// Request time-outs, in 16.16 fixed point seconds.
constexpr uint32_t kFixedOne = 65536;
constexpr uint32_t kSlowRate = 3275;  // B/s; at or below it a block is taken to need 5 s
// No request is given more than 60 s.
constexpr uint32_t kTimeoutCap = 60 * kFixedOne;

// Upload read-ahead, bytes. The floor keeps several reads in flight while the rate is still
// unknown or low: with one block at a time a connection moves one block per disk round trip.
constexpr int64_t kMinUploadBudget = 16 * 16384;
constexpr int64_t kMaxUploadBudget = 3276800;
// One block buffer must hold the Piece header room plus the longest allowed request, since
// pump_uploads takes one buffer per request.
static_assert(kUploadHeaderRoom + kMaxRequestLength < kBlockBufferBytes);

void remove_upload(PeerConnection* c, UploadRequest* u) {
  // Tolerates `u` being absent from the list; `u` is deleted either way.
  auto it = std::find(c->uploads.begin(), c->uploads.end(), u);
  if (it != c->uploads.end()) c->uploads.erase(it);
  delete u;
}

void on_read_done(DiskJob* job) {
  auto* u = static_cast<UploadRequest*>(job->extra);
  auto* c = static_cast<PeerConnection*>(job->context);
  if (!c) {  // the connection stopped waiting
    block_buffer_put(job->buffer);
    delete u;
    return;
  }
  u->job = nullptr;
  Torrent& t = *c->torrent;
  // A failed read drops this upload and stops the torrent with the error.
  if (job->result != 0) {
    block_buffer_put(job->buffer);
    remove_upload(c, u);
    stop_with_error(t, job->result);
    return;
  }
  const uint32_t length = u->length;
  if (c->peer) c->peer->uploaded += length;
  c->last_active = c->last_send = now;
  auto* b = static_cast<uint8_t*>(job->buffer);
  // The Piece header goes into the job's header room: the prefix length + 9 covers the id, piece
  // and offset.
  write_be32(b, length + 9);
  b[4] = kMsgPiece;
  write_be32(b + 5, u->piece);
  write_be32(b + 9, u->offset);
  // Block data uncorks the socket at once.
  apply_holdback(c, 0);
  peer_log(c, kLogSendPiece, u"Sending Piece %d:%d->%d", u->piece, u->offset, length);
  c->queue_block_buffer(job->buffer, kUploadHeaderRoom + length);
  // Completions run after the sockets were serviced: have the block sent without waiting
  // for the next socket event or send pass.
  c->sflags |= kSockNeedsService;
  network_loop_more();
  t.uploaded += length;
  remove_upload(c, u);
  pump_uploads(c);
}

}  // namespace

// ---- Requests ----

bool can_request(const PeerConnection* c) {
  // With `max_requests` 8, new requests are made only while 4 or fewer are outstanding.
  return c->am_interested && !c->peer_choking && c->requests.size() <= c->max_requests / 2u;
}

void fill_requests(PeerConnection* c) {
  Torrent& t = *c->torrent;
  const size_t outstanding = c->requests.size();
  if (outstanding >= c->max_requests) return;
  // In endgame a connection gets new blocks only once its pipeline is empty.
  if ((t.flags & kFlagEndGame) && outstanding > 0) return;
  OutRequest out[kMaxRequests];
  const int k = pick_blocks(t, c->have.data(), out, int(c->max_requests - outstanding));
  if (k <= 0) return;
  // The wait clock starts only if none is running.
  if (c->wait_since == 0) c->wait_since = now;
  c->last_active = now;
  for (int i = 0; i < k; ++i) {
    c->requests.push_back(
        SentRequest{out[i].piece, out[i].block, out[i].offset, out[i].length, now});
    send_request(c, c->requests.back());
  }
}

void withdraw_all_requests(PeerConnection* c, bool late_ok) {
  std::vector<SentRequest> gone;
  gone.swap(c->requests);
  for (const SentRequest& r : gone) block_withdrawn(*c->torrent, r.piece, r.block, late_ok);
}

std::vector<size_t> expired_requests(std::vector<SentRequest>& reqs, int64_t now_s, uint32_t rate) {
  std::vector<size_t> expired;
  // `per_block` is the time for 16384 bytes in 16.16 seconds, 2^30 / rate: at 16384 B/s it is
  // 65536, i.e. 1 s.
  const uint32_t per_block = rate > kSlowRate ? (1u << 30) / rate : 5 * kFixedOne;
  // The first request gets 10 s plus ten blocks' time, each later one a block more, up to 60 s: at
  // 16384 B/s that is 20 s, 21 s, 22 s, and so on.
  uint32_t limit = 10 * kFixedOne + 10 * per_block;
  for (size_t i = 0; i < reqs.size(); ++i) {
    const int64_t age = now_s - reqs[i].sent;
    // Ages are compared in whole seconds.
    const int64_t whole = limit >> 16;
    if (age < 0) {
      reqs[i].sent = now_s;  // the clock went back
    } else if (age > whole) {
      // The oldest request may have waited behind a block the peer was still sending.
      if (i == 0 && age / 2 < whole) continue;
      expired.push_back(i);
    }
    // The limit grows for every entry, including expired and reset ones, so positions keep their
    // limits.
    limit = std::min(limit + per_block, kTimeoutCap);
  }
  return expired;
}

void request_timeouts(PeerConnection* c) {
  const std::vector<size_t> expired = expired_requests(c->requests, now, c->rates.down_rate);
  if (expired.empty()) return;
  Torrent& t = *c->torrent;
  // Indexes come back in ascending order; all are cancelled first, then erased from the back so
  // the remaining indexes stay valid.
  for (size_t i : expired) {
    send_cancel(c, c->requests[i]);
    block_withdrawn(t, c->requests[i].piece, c->requests[i].block, true);
  }
  for (size_t k = expired.size(); k-- > 0;)
    c->requests.erase(c->requests.begin() + ptrdiff_t(expired[k]));
}

uint8_t target_requests(uint32_t down_rate, uint32_t block_size, uint8_t factor, bool snubbed) {
  if (snubbed) return 1;
  // factor × rate / block size, clamped: factor 4, 65536 B/s and 16384-byte blocks give 16 before
  // clamping. A zero block size is treated as 1.
  const uint64_t n = uint64_t(factor) * down_rate / std::max<uint32_t>(block_size, 1);
  return uint8_t(std::clamp<uint64_t>(n, kMinRequests, kMaxRequests));
}

uint8_t next_max_requests(uint8_t current, bool rate_known, uint32_t down_rate,
                          uint32_t block_size, uint8_t factor, bool snubbed) {
  // The depth stays as it is until a rate has been seen, unless the peer is snubbed.
  if (!rate_known && down_rate == 0 && !snubbed) return current;
  return target_requests(down_rate, block_size, factor, snubbed);
}

// ---- Uploads ----

void pump_uploads(PeerConnection* c) {
  if (!c->torrent) return;
  // Budget = max(factor × upload rate, 1024) minus bytes already queued: factor 10 at 20000 B/s
  // gives 200000 minus `outbuf`.
  int64_t budget =
      std::max<int64_t>(int64_t(g_settings.bt_ul_queue_factor) * c->rates.up_rate, 1024) -
      int64_t(c->outbuf.size());
  if (budget <= 0) return;
  // Clamped only after the `<= 0` test, so any positive budget is raised to at least 16 blocks.
  budget = std::clamp(budget, kMinUploadBudget, kMaxUploadBudget);
  Torrent& t = *c->torrent;
  // Requests already being read still count against the budget, so reads run at most about one
  // budget ahead of the socket.
  for (UploadRequest* u : c->uploads) {
    if (!u->job) {
      DiskJob* job = disk_job_new(kJobRead, t.storage.get(), on_read_done, c);
      // Absolute storage offset: piece × piece length + offset within the piece.
      job->offset = uint64_t(u->piece) * t.piece_length + u->offset;
      job->length = int32_t(u->length);
      job->header_room = kUploadHeaderRoom;
      job->buffer = block_buffer_get();  // a request is at most one block
      job->extra = u;
      u->job = job;
      disk_submit(job);
    }
    budget -= u->length;
    if (budget <= 0) break;
  }
}

void forget_upload(UploadRequest* u) {
  if (u->job)
    u->job->context = nullptr;  // the read finishes on its own and frees the request
  else
    delete u;
}

void drop_uploads(PeerConnection* c) {
  for (UploadRequest* u : c->uploads) forget_upload(u);
  c->uploads.clear();
}

// ---- Weights, super-seeding, the tick ----

void update_weights(PeerConnection* c) {
  if (!c->torrent) return;
  // Priority 0, 1 and 2 or more give 1, 3 and 9; interest triples it, and the upload weight also
  // scales with the download rate. Priority 2, interested, at 30000 B/s gives down 27 and up 81;
  // the most, 108, fits in a byte.
  static constexpr uint8_t kByPriority[3] = {1, 3, 9};
  uint32_t w = kByPriority[std::min<uint8_t>(c->torrent->priority, 2)];
  if (c->am_interested) w *= 3;
  const uint32_t r = c->rates.down_rate;
  const uint32_t scale = r > 50000 ? 4 : r > 25000 ? 3 : r > 12500 ? 2 : 1;
  c->rates.down_weight = uint8_t(w);
  c->rates.up_weight = uint8_t(w * scale);
  c->rates.group = c->torrent->bw_group;
}

namespace {

// The least available piece we have, the peer lacks and no other connection is offered; -1
// when there is none.
int32_t choose_superseed_piece(const PeerConnection* c) {
  const Torrent& t = *c->torrent;
  std::vector<bool> offered(t.num_pieces, false);
  // Pieces offered to other active connections are excluded.
  for (const PeerConnection* o : t.conns)
    if (o != c && o->active && o->superseed_piece >= 0) offered[size_t(o->superseed_piece)] = true;
  std::vector<uint32_t> best;
  uint32_t best_avail = ~0u;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    if (!bit_test(t.have, i) || bit_test(c->have, i) || offered[i]) continue;
    const uint32_t avail = t.piece_info[i] & kPieceAvailabilityMask;
    // Ties at the lowest availability are collected, and one of them is drawn at random.
    if (avail < best_avail) {
      best_avail = avail;
      best.clear();
    }
    if (avail == best_avail) best.push_back(i);
  }
  return best.empty() ? -1 : int32_t(best[random_u32() % best.size()]);
}

}  // namespace

void superseed_step(PeerConnection* c) {
  const Torrent& t = *c->torrent;
  if (!(t.flags & kFlagSuperSeeding) || !c->active) return;
  const int32_t sp = c->superseed_piece;
  // Without an offer, a new one is chosen on about 64 of 256 ticks.
  if (sp < 0) {
    if ((random_u32() & 0xFF) >= 64) return;
  } else if (!bit_test(c->have, uint32_t(sp)) ||
             (t.piece_info[size_t(sp)] & kPieceAvailabilityMask) <= 1) {
    return;
  }
  c->superseed_piece = choose_superseed_piece(c);
  if (c->superseed_piece < 0) return;
  send_have(c, uint32_t(c->superseed_piece));
  // Shortens the 30-tick Have holdback, when one was started, to one tick.
  apply_holdback(c, 1);
}

bool set_num_have(PeerConnection* c, uint32_t n) {
  c->num_have = n;
  const bool seed = n == c->num_pieces;
  if (c->peer) c->peer->seed = seed;
  // A seeding peer is dropped once every wanted piece is verified; false tells the caller the
  // connection was closed.
  if (seed && all_wanted_verified(*c->torrent)) {
    peer_disconnect(c);
    return false;
  }
  return true;
}

void interest_changed(PeerConnection* c) {
  // A snubbed connection triggers the choker only when it is the optimistic one.
  if (c->snubbed && !c->optimistic) return;
  choke_torrent(*c->torrent, c);
}

void peer_tick(PeerConnection* c) {
  if (!c->active || !c->torrent) return;
  Torrent& t = *c->torrent;
  if (can_request(c)) fill_requests(c);
  request_timeouts(c);
  update_weights(c);
  if (now - c->last_send > kKeepAliveAfter) send_keepalive(c);
  if (!c->snubbed && c->wait_since) {
    const int64_t waited = now - c->wait_since;
    // The clock went back: the wait restarts.
    if (waited < 0) {
      c->wait_since = now;
    } else if (waited > kSnubAfter) {
      c->snubbed = 1;
      if (c->peer_interested) choke_torrent(t, c);
    }
  }
  if (!c->uploads.empty()) pump_uploads(c);
  // Runs before `rate_known` is set, so the first tick with a nonzero rate retunes through
  // `down_rate` itself.
  c->max_requests = next_max_requests(c->max_requests, c->rate_known, c->rates.down_rate,
                                      t.block_size, g_settings.bt_dl_queue_factor, c->snubbed);
  if (c->rates.down_rate > 0) c->rate_known = 1;
  holdback_tick(c);
  if (c->peer)
    peer_name_tick(c->peer->name, c->ip, g_settings.resolve_peerips,
                   g_settings.peer_resolve_country);
  superseed_step(c);
}

}  // namespace ke
