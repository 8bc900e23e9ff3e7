// The engine calls that keep the window's GUI thread from waiting on the disk thread.
#include "net/engine.h"
#include "session/engine_api.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

bool engine_storage_busy(const std::vector<TorrentId>& ids) {
  EngineLock lock;
  for (const TorrentId& id : ids) {
    const Torrent* t = find_torrent(id);
    if (t && t->storage->pending_jobs.load() > 0) return true;
  }
  return false;
}

}  // namespace ke
