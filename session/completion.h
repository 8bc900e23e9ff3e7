// What happens once when a torrent becomes complete: its data may move to the folder for
// finished downloads (a move job on the disk thread) and its stored .torrent file to the
// folder for finished torrents.
//
// Network thread, engine lock held.
#pragma once

#include <string>

#include "session/settings.h"

namespace ke {

struct Torrent;

// Installs the storage's housekeeping links: the engine lock around a moved storage's base
// path change and the engine log. Once at start-up, before the disk thread runs jobs.
void housekeeping_init();

// What on_torrent_complete did.
enum : int {
  kCompletionMoveQueued = 1,
  kCompletionTorrentMoved = 2,
};

// Queues the move of the torrent's data to completion_destination when that is not empty;
// moves the stored .torrent to dir_completed_torrents as "<name>.torrent" when
// dir_completed_torrents_flag is set; saves resume data when either happened. A failed move
// is logged as "<name>: Unable to move: <error text>" when the job comes back. Returns
// kCompletion* bits. Runs once per torrent: it sets kFlagCompletionHandled and does nothing
// while that flag is set.
int on_torrent_complete(Torrent& torrent, const Settings& settings = g_settings);

// The folder a finished torrent's data moves to, empty when it stays: with
// dir_completed_download_flag, dir_completed_download (+ the label with dir_add_label,
// + the torrent's folder name for a multi-file torrent), provided that with move_if_defdir
// the data lies in dir_active_download (path_in_folder of storage/housekeeping.h).
[[nodiscard]] std::u16string completion_destination(const Torrent& torrent,
                                                    const Settings& settings = g_settings);

}  // namespace ke
