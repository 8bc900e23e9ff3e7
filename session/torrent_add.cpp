#include "session/torrent_add.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "http/http_client.h"
#include "net/engine.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"
#include "session/metainfo.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/file_storage.h"

namespace ke {

namespace {

constexpr std::u16string_view kTorrentEnding = u".torrent";

// True when any of the torrent's files lies in `folder` as set_save_path would place it.
bool files_found_in(FileStorage& st, std::u16string_view folder) {
  const std::u16string kept = st.base_path;
  st.base_path.clear();
  set_save_path(st, folder);
  bool found = false;
  for (const FileEntry& f : st.files) {
    const std::u16string p = file_path(st, f);
    if (fs_exists(p) || fs_exists(p + kIncompleteSuffix)) {
      found = true;
      break;
    }
  }
  st.base_path = kept;
  return found;
}

// Chooses the data's folder. False when there is none (cancelled, or quiet without one).
bool choose_location(Torrent& t, uint32_t options, std::u16string_view save_folder,
                     const AddQuestions& q, bool* start, bool* as_seed) {
  FileStorage& st = *t.storage;
  if (!save_folder.empty()) {
    std::u16string folder(save_folder);
    strip_trailing_slashes(folder);
    st.base_path = std::move(folder);
    return true;
  }
  const Settings& s = g_settings;
  if ((options & kAddAskLocation) || !s.dir_active_download_flag || s.dir_active_download.empty()) {
    if (!q.ask_location) {
      log(u"Unable to add \"%s\": no folder to save it in.", st.name);
      return false;
    }
    return q.ask_location(t, start, as_seed);
  }
  std::u16string folder = s.dir_active_download;
  if (s.dir_completed_download_flag && !s.dir_completed_download.empty() &&
      files_found_in(st, s.dir_completed_download)) {
    // Without anybody to ask, the data already there is used rather than fetched again.
    const int answer = q.use_completed_folder ? q.use_completed_folder(t) : 1;
    if (answer < 0) return false;
    if (answer > 0) folder = s.dir_completed_download;
  }
  strip_trailing_slashes(folder);
  set_save_path(st, folder);
  return true;
}

// Copies the .torrent into the folder that keeps them. False when it could not be kept
// and the add is given up.
bool keep_torrent_copy(Torrent& t, std::u16string_view source, const AddQuestions& q) {
  const Settings& s = g_settings;
  std::u16string folder = s.dir_torrent_files_flag && !s.dir_torrent_files.empty()
                              ? s.dir_torrent_files
                              : settings_dir();
  strip_trailing_slashes(folder);
  if (folder.empty()) {
    // No settings folder: nothing is kept, and the caller's file is never the stored one
    // (removing the torrent with its .torrent must not delete it).
    t.torrent_file.clear();
    return true;
  }
  for (;;) {
    std::u16string dest = torrent_copy_name(source, folder);
    if (dest.empty()) {
      t.torrent_file.assign(source);
      return true;
    }
    if (fs_copy_file(source, dest) == 0) {
      // Moved, not copied: a copy over the source's path would be given twice its room.
      t.torrent_file = std::move(dest);
      return true;
    }
    if (!q.retry_copy) {
      log(u"Unable to save .torrent to '%s'.", dest);
      return false;
    }
    if (!q.retry_copy(dest)) return false;
  }
}

}  // namespace

std::u16string torrent_copy_name(std::u16string_view source, std::u16string_view folder) {
  const std::u16string_view name = file_name_of(source);
  std::u16string dest = join_path(folder, name);
  // Linux names are case-sensitive: the same path is the same file only when equal.
  if (dest == source) return {};
  std::u16string_view stem = name;
  if (stem.size() >= kTorrentEnding.size() &&
      stem.substr(stem.size() - kTorrentEnding.size()) == kTorrentEnding)
    stem.remove_suffix(kTorrentEnding.size());
  for (uint32_t n = 1; fs_exists(dest); ++n) {
    std::u16string numbered(stem);
    numbered += u'.';
    numbered += wformat_temp(u"%d", n);
    numbered += kTorrentEnding;
    dest = join_path(folder, numbered);
  }
  return dest;
}

void merge_trackers(Torrent& to, const Torrent& from) {
  KE_ASSERT_ENGINE_LOCK();
  for (size_t i = 0; i < from.trackers.size(); ++i) {
    TrackerTier* tier = i < to.trackers.size() ? to.trackers[i] : nullptr;
    for (const std::u16string& url : from.trackers[i]->urls) {
      bool known = false;
      for (const TrackerTier* have : to.trackers)
        for (const std::u16string& u : have->urls) known = known || u == url;
      if (!known) tier = add_tracker_url(to, url, tier);
    }
  }
}

AddResult add_torrent_file(std::u16string_view path, uint32_t options,
                           std::u16string_view save_folder, const AddQuestions& questions) {
  AddQuestions q = questions;
  if (options & kAddQuiet) q = AddQuestions{};
  AddResult result;
  std::unique_ptr<Torrent> t = load_torrent_file(path);
  if (!t) {
    if (q.load_failed)
      q.load_failed(load_failure_text(path));
    else
      log_text(load_failure_text(path));
    return result;
  }
  {
    EngineLock lock;
    result.torrent = find_torrent(t->info_hash);
  }
  if (result.torrent) {
    // The question is asked without the lock: the engine runs on while it is open, and
    // the torrent is looked up again for the merge.
    const bool merge = q.merge_trackers && q.merge_trackers(*result.torrent);
    EngineLock lock;
    result.torrent = find_torrent(t->info_hash);
    if (merge && result.torrent) merge_trackers(*result.torrent, *t);
    result.existing = result.torrent != nullptr;
    return result;
  }
  if (!g_settings.dht_per_torrent) t->options &= uint8_t(~kOptionDht);
  bool start_it = !g_settings.torrents_start_stopped;
  bool as_seed = (options & kAddAsSeed) != 0;
  if (!choose_location(*t, options, save_folder, q, &start_it, &as_seed)) return result;
  {
    EngineLock lock;
    // Added meanwhile (by another way in while a question was open).
    if (find_torrent(t->info_hash)) return result;
  }
  if (!keep_torrent_copy(*t, path, q)) return result;
  EngineLock lock;
  if (find_torrent(t->info_hash)) return result;
  Torrent* added = add_to_list(std::move(t), as_seed);
  recompute_piece_priorities(*added, true);
  renumber_queue();
  if (start_it) start(*added);
  ++g_settings.fd;
  // A crash before the next periodic save must not lose the torrent the user just added.
  request_resume_save();
  result.torrent = added;
  return result;
}

}  // namespace ke

namespace ke {

namespace {

constexpr size_t kMaxPathChars = 259;
// Room left for the counter: it starts no later than this character.
constexpr size_t kCounterStart = 253;

struct TempDownload {
  std::u16string path;
  TempDownloadDone done;
  void* user;
};

void on_temp_download(void* user_data, const char16_t* error, uint8_t* /*body*/,
                      uint32_t /*length*/) {
  std::unique_ptr<TempDownload> d(static_cast<TempDownload*>(user_data));
  d->done(d->user, d->path, error);
}

// The engine stopped before the download ended: the partial file goes, and the caller
// hears of it as of any failure, so that it can free what it passed.
void on_temp_download_dropped(void* user_data) {
  std::unique_ptr<TempDownload> d(static_cast<TempDownload*>(user_data));
  (void)fs_unlink(d->path);
  d->done(d->user, d->path, kTempDownloadCancelled);
}

}  // namespace

std::u16string temp_torrent_path(std::string_view url, std::u16string_view temp_folder) {
  std::u16string name;
  const size_t slash = url.rfind('/');
  if (slash != url.npos) {
    for (char16_t c : u16(url.substr(slash + 1)))
      if (c != u'*' && c != u':' && c != u'?' && c != u'\\') name.push_back(c);
  }
  if (name.empty()) name = u"~ket";
  std::u16string base = std::u16string(temp_folder) + name;
  if (base.size() > kMaxPathChars) base.resize(kMaxPathChars);
  std::u16string path = base;
  const std::u16string stem = base.substr(0, std::min(base.size(), kCounterStart));
  for (uint32_t n = 0; fs_exists(path); ++n) path = stem + wformat_temp(u".%X", n);
  return path;
}

void download_to_temp(std::string_view url, TempDownloadDone done, void* user) {
  auto* d = new TempDownload{temp_torrent_path(url, temp_dir()), done, user};
  HttpOptions options;
  options.target = d->path;
  options.release = on_temp_download_dropped;
  EngineLock lock;
  (void)http_get(url, d, on_temp_download, options);
}

}  // namespace ke
