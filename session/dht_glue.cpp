#include "session/dht_glue.h"

#include <algorithm>
#include <array>

#include "dht/dht.h"
#include "dht/krpc.h"
#include "foundation/logger.h"
#include "net/engine.h"
#include "session/peer_record.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

namespace {
bool g_dht_up = false;  // engine_dht_start ran: the node exists and may open its socket
}  // namespace

void engine_dht_start() {
  KE_ASSERT_ENGINE_LOCK();
  set_dht_peers_found(deliver_dht_peers);
  dht_init(load_state_file);
  g_dht_up = true;
}

void engine_dht_apply(uint16_t port) {
  KE_ASSERT_ENGINE_LOCK();
  if (!g_dht_up) return;
  dht_configure(g_settings.dht ? port : 0, uint32_t(std::max(g_settings.dht_rate, 0)));
}

void engine_dht_stop() {
  KE_ASSERT_ENGINE_LOCK();
  if (!g_dht_up) return;
  if (!dht_save()) log_narrow("DHT: dht.dat could not be written");
  dht_configure(0, 0);
}

void engine_dht_free() {
  KE_ASSERT_ENGINE_LOCK();
  if (!g_dht_up) return;
  g_dht_up = false;
  dht_configure(0, 0);
  dht_shutdown();
  set_dht_peers_found(nullptr);
}

bool torrent_dht_announce(Torrent& t) {
  if (!g_settings.dht || !(t.options & kOptionDht) || (t.options & kOptionPrivate)) return false;
  return dht_announce(t.info_hash.data());
}

void deliver_dht_peers(const uint8_t info_hash[20], const uint8_t* peers, size_t count) {
  KE_ASSERT_ENGINE_LOCK();
  std::array<uint8_t, 20> id;
  std::copy(info_hash, info_hash + 20, id.begin());
  Torrent* t = find_torrent(id);
  if (!t) return;
  if (count == 0) {
    t->dht_busy = 0;
    return;
  }
  // Peers of a torrent that may not use the DHT are not taken either.
  if (!(t->options & kOptionDht) || (t->options & kOptionPrivate)) return;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = peers + 6 * i;
    const uint32_t ip = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    const uint16_t port = uint16_t(p[4] << 8 | p[5]);
    if (ip == 0 || port == 0) continue;
    bool added = false;
    PeerRecord* r = add_peer(*t, nullptr, {}, ip, port, &added);
    if (!r) continue;
    r->from_dht = true;
    if (added) ++t->dht_peers;
  }
}

}  // namespace ke
