/*
 * Ties the engine to its DHT node: start creates it with saved state, apply opens or closes its
 * socket from the settings, stop saves and closes, free tears it down; a flag makes the last three
 * do nothing before start and after free.
 */
#include "session/dht_glue.h"

#include <algorithm>

#include "dht/dht.h"
#include "dht/krpc.h"
#include "foundation/logger.h"
#include "net/engine.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace ke {

namespace {
bool g_dht_up = false;  // engine_dht_start ran: the node exists and may open its socket
}  // namespace

void engine_dht_start() {
  KE_ASSERT_ENGINE_LOCK();
  dht_init(load_state_file);
  g_dht_up = true;
}

void engine_dht_apply(uint16_t port) {
  KE_ASSERT_ENGINE_LOCK();
  if (!g_dht_up) return;
  // Port 0 closes the socket; a negative rate becomes 0.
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
}

bool torrent_dht_announce(Torrent& t) {
  if (!g_settings.dht || !(t.options & kOptionDht) || (t.options & kOptionPrivate)) return false;
  return dht_announce(t.info_hash.data());
}

}  // namespace ke
