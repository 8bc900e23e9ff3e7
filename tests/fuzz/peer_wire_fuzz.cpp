// Bytes from a peer fed to a connection's protocol steps: the first byte picks where the
// bytes enter (the message loop of a connection whose handshake is done, or an incoming
// connection before its handshake) and how we stand with the peer; the rest is the stream.
// Whatever arrives, the connection ends cleanly or keeps going, the piece state stays
// consistent, and a disconnected peer leaves no availability behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/engine.h"
#include "peer/peer_connection.h"
#include "peer/peer_links.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"
#include "storage/file_storage.h"

namespace {

using namespace ke;

// Five pieces of 32 KiB and a short last one; we have the even ones.
Torrent* make_torrent() {
  auto t = std::make_unique<Torrent>();
  FileStorage& st = *t->storage;
  add_file(st, u"data.bin", 5 * 32768 + 1000);
  set_single_name(st);
  set_piece_length(st, 32768);
  set_save_path(st, u"/nonexistent-fuzz");
  t->piece_length = 32768;
  t->num_pieces = st.num_pieces;
  t->piece_hashes.assign(size_t(t->num_pieces) * 20, '\0');
  const size_t bytes = (size_t(t->num_pieces) + 31) / 8;
  t->have.assign(bytes, 0);
  t->wanted.assign(bytes, 0);
  t->unstarted.assign(bytes, 0);
  t->piece_info.assign(t->num_pieces, kPieceInfoInitial);
  for (uint32_t i = 0; i < t->num_pieces; ++i) {
    if (i % 2 == 0) {
      bit_set(t->have, i);
      ++t->num_have;
      t->done_bytes += piece_size(st, i);
    } else {
      bit_set(t->wanted, i);
      bit_set(t->unstarted, i);
    }
  }
  t->info_hash.fill(0xAB);
  Torrent* raw = add_to_list(std::move(t), false);
  raw->state |= kStateRunning | kStateChecked;
  return raw;
}

Torrent* setup() {
  engine_lock();
  settings_init();
  install_peer_links();
  peer_log_mask = 0xFFFFFFFF;  // every log line is formatted
  return make_torrent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Torrent* t = setup();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  PeerConnection* c = peer_new();
  c->ip = 0x0A000001;
  if (mode & 1) {
    c->proto_state = 100;
    c->error_state = 99;
  } else {
    peer_attach_torrent(c, *t);
    auto* r = new PeerRecord;
    r->ip = c->ip;
    t->peers.push_back(r);
    peer_attach_record(c, r);
    c->active = 1;
    c->am_choking = (mode & 2) ? 0 : 1;
    c->proto_state = 3;
    c->error_state = 99;
  }
  t->flags = uint8_t((t->flags & ~kFlagSuperSeeding) | ((mode & 4) ? kFlagSuperSeeding : 0));
  c->inbuf.append_copy(data + 1, size - 1);
  for (int guard = 0; guard < 1 << 20 && c->sstate != kSockClosing && c->process(); ++guard) {
  }
  if (c->inbuf.size() > kMaxMessageLength + 4 && c->sstate != kSockClosing) std::abort();
  if (c->torrent || c->peer) peer_disconnect(c);
  c->remove();
  for (PeerRecord* r : t->peers) peer_detach(r);
  t->peers.clear();
  disk_reset_for_test();
  for (uint32_t i = 0; i < t->num_pieces; ++i)
    if (t->piece_info[i] & kPieceAvailabilityMask) std::abort();
  if (!t->conns.empty()) std::abort();
  const char* why = nullptr;
  if (!piece_state_check(*t, &why)) std::abort();
  return 0;
}
