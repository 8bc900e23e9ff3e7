// Moving a finished torrent's data and .torrent file into the folders for finished work.
#include "session/completion.h"

#include "foundation/files.h"
#include "foundation/format.h"
#include "net/engine.h"
#include "net/error_text.h"
#include "platform/fs.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"
#include "storage/housekeeping.h"

namespace ke {

namespace {

// Runs on the network thread when the move job has finished. A torrent that went away
// cleared the context; on success the job itself already changed the base path.
void on_move_done(DiskJob* job) {
  if (job->result == 0 || !job->context) return;
  const Torrent& t = *static_cast<const Torrent*>(job->context);
  engine_log(wformat_temp(u"%s: Unable to move: %s", t.storage->name, error_text(job->result)));
}

}  // namespace

void housekeeping_init() {
  HousekeepingLinks h;
  h.lock = engine_lock;
  h.unlock = engine_unlock;
  set_housekeeping_links(h);
}

std::u16string completion_destination(const Torrent& torrent, const Settings& settings) {
  if (!settings.dir_completed_download_flag || settings.dir_completed_download.empty()) return {};
  const FileStorage& st = *torrent.storage;
  if (settings.move_if_defdir && !path_in_folder(st.base_path, settings.dir_active_download))
    return {};
  std::u16string dest = settings.dir_completed_download;
  if (settings.dir_add_label && !torrent.label.empty()) dest = join_path(dest, torrent.label);
  if (st.multi_file) dest = join_path(dest, st.name);
  return dest;
}

int on_torrent_complete(Torrent& torrent, const Settings& settings) {
  if (torrent.flags & kFlagCompletionHandled) return 0;
  torrent.flags |= kFlagCompletionHandled;
  int done = 0;
  std::u16string dest = completion_destination(torrent, settings);
  if (!dest.empty()) {
    DiskJob* job = disk_job_new(kJobMove, torrent.storage.get(), on_move_done, &torrent);
    job->move_to = std::move(dest);
    disk_submit(job);
    done |= kCompletionMoveQueued;
  }
  if (settings.dir_completed_torrents_flag && !settings.dir_completed_torrents.empty() &&
      !torrent.torrent_file.empty()) {
    std::u16string target = join_path(settings.dir_completed_torrents,
                                      wformat_temp(u"%s.torrent", torrent.storage->name));
    // A stored file that has gone missing is not recorded as moved.
    if (target != torrent.torrent_file && fs_exists(torrent.torrent_file) &&
        move_file_keeping(torrent.torrent_file, target) == 0) {
      torrent.torrent_file = std::move(target);
      done |= kCompletionTorrentMoved;
    }
  }
  if (done) save_resume_data();
  return done;
}

}  // namespace ke
