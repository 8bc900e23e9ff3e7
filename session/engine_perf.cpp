// The disk thread's links to the rest of the engine.
#include "net/network_loop.h"
#include "net/rate.h"
#include "session/engine_api.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

// Writes are submitted on the network thread under the engine lock, where the rates live.
uint64_t global_download_rate() { return bandwidth.down_rate; }

}  // namespace

void install_disk_links() {
  DiskLinks links;
  links.download_rate = global_download_rate;
  links.completed = network_loop_wake;
  disk_set_links(links);
}

}  // namespace ke
