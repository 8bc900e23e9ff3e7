// The window's add operation and the torrent properties: the engine calls behind the "Add
// new torrent" and "Torrent Properties" dialogs and the URL download of "Add Torrent from
// URL".
#include <algorithm>
#include <map>

#include "http/http_client.h"
#include "net/bandwidth.h"
#include "net/engine.h"
#include "peer/peer_connection.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_add.h"
#include "session/torrent_ops.h"
#include "storage/file_storage.h"

namespace ke {

namespace {

AddAnswers g_answers;

// ---- Properties of one torrent (engine lock held, or a torrent not yet listed) ----

TorrentProps read_props(const Torrent& t) {
  TorrentProps p;
  for (const TrackerTier* tier : t.trackers) p.tiers.push_back(tier->urls);
  if (t.bw_group) {
    p.up_limit = t.bw_group->up_limit;
    p.down_limit = t.bw_group->down_limit;
  }
  p.ulslots = t.ulslots;
  p.own_goals = (t.flags & kFlagOwnGoals) != 0;
  p.wanted_ratio = t.wanted_ratio;
  p.wanted_seedtime = t.wanted_seedtime;
  p.super_seeding = (t.flags & kFlagSuperSeeding) != 0;
  p.dht_allowed = (t.options & kOptionDht) != 0;
  p.dht_changeable = g_settings.dht && !(t.options & kOptionPrivate);
  return p;
}

size_t shared_urls(const TrackerTier& tier, const std::vector<std::u16string>& group) {
  size_t n = 0;
  for (const std::u16string& url : group)
    n += std::count(tier.urls.begin(), tier.urls.end(), url) > 0 ? 1 : 0;
  return n;
}

// Rebuilds the tiers from the edited groups of URLs. Each existing tier, from the last to
// the first, takes the group sharing most URLs with it (among equals the later one; each
// group serves one tier) and keeps its announce state; a tier that shares no URL with a
// free group goes. A group no tier took becomes a new tier. The tiers end up in the order
// of their groups, so what the text shows is what the torrent has.
void rebuild_tiers(Torrent& t, const std::vector<std::vector<std::u16string>>& groups) {
  std::vector<TrackerTier*> taken_by(groups.size(), nullptr);
  for (size_t i = t.trackers.size(); i-- > 0;) {
    TrackerTier* tier = t.trackers[i];
    size_t best = groups.size(), best_count = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      if (taken_by[g]) continue;
      const size_t n = shared_urls(*tier, groups[g]);
      if (n > 0 && n >= best_count) {
        best = g;
        best_count = n;
      }
    }
    if (best == groups.size()) {
      tier->owner = nullptr;
      release_tier(tier);
      continue;
    }
    taken_by[best] = tier;
    tier->urls = groups[best];
    if (tier->url_index >= tier->urls.size()) tier->url_index = 0;
    if (tier->sent_index >= tier->urls.size()) tier->sent_index = 0;
  }
  t.trackers.clear();
  for (size_t g = 0; g < groups.size(); ++g) {
    if (taken_by[g]) {
      t.trackers.push_back(taken_by[g]);
      continue;
    }
    TrackerTier* fresh = nullptr;
    for (const std::u16string& url : groups[g]) fresh = add_tracker_url(t, url, fresh);
  }
  if (t.tracker_cur >= t.trackers.size()) t.tracker_cur = 0;
}

// Super-seeding switched: connections forget their offers, and once it is off the peers
// hear of every piece we have (no bitfield may follow the first messages).
void super_seeding_changed(Torrent& t) {
  for (PeerConnection* c : t.conns) c->superseed_piece = -1;
  if (t.flags & kFlagSuperSeeding) return;
  const TorrentLinks& links = torrent_links();
  if (!links.broadcast_have) return;
  for (uint32_t i = 0; i < t.num_pieces; ++i)
    if (bit_test(t.have, i)) links.broadcast_have(t, i);
}

void write_props(Torrent& t, const TorrentProps& p, bool tiers_edited) {
  if (tiers_edited) rebuild_tiers(t, p.tiers);
  if (!t.bw_group && (p.up_limit || p.down_limit)) t.bw_group = bw_group_create();
  if (t.bw_group) {
    t.bw_group->up_limit = p.up_limit;
    t.bw_group->down_limit = p.down_limit;
  }
  t.ulslots = p.ulslots;
  t.wanted_ratio = p.wanted_ratio;
  t.wanted_seedtime = p.wanted_seedtime;
  t.flags = uint8_t(p.own_goals ? t.flags | kFlagOwnGoals : t.flags & ~kFlagOwnGoals);
  if (g_settings.dht && !(t.options & kOptionPrivate))
    t.options = uint8_t(p.dht_allowed ? t.options | kOptionDht : t.options & ~kOptionDht);
  if (p.super_seeding != ((t.flags & kFlagSuperSeeding) != 0)) {
    t.flags ^= kFlagSuperSeeding;
    super_seeding_changed(t);
  }
}

// ---- The add operation's questions ----

PendingTorrent pending_of(const Torrent& t) {
  const FileStorage& st = *t.storage;
  PendingTorrent p;
  p.name = st.name;
  p.comment = t.comment;
  p.creation_date = t.creation_date;
  p.multi_file = st.multi_file;
  p.total_size = st.total_size;
  for (const FileEntry& f : st.files) p.files.push_back({f.path, f.size});
  EngineLock lock;
  p.props = read_props(t);
  return p;
}

void apply_choices(Torrent& t, const AddChoices& c) {
  FileStorage& st = *t.storage;
  if (c.in_folder)
    set_save_path(st, c.save_path);
  else
    set_file_path(st, c.save_path);
  for (size_t i = 0; i < st.files.size() && i < c.skip.size(); ++i)
    if (c.skip[i]) set_file_priority(st, i, 0);
  t.label = std::u16string(trim_blanks(c.label));
  if (c.props_edited) {
    EngineLock lock;
    write_props(t, c.props, c.tiers_edited);
  }
}

bool ask_location(Torrent& t, bool* start, bool* as_seed) {
  AddChoices c;
  c.start = *start;
  c.as_seed = *as_seed;
  c.skip.assign(t.storage->files.size(), false);
  if (!g_answers.ask_location(pending_of(t), &c)) return false;
  apply_choices(t, c);
  *start = c.start;
  *as_seed = c.as_seed;
  return true;
}

bool merge_question(const Torrent& /*existing*/) {
  return g_answers.merge_trackers();
}

int completed_question(const Torrent& /*t*/) {
  return g_answers.use_completed_folder();
}

// ---- URL downloads ----

struct UrlDownload {
  UrlDownloadId id;
  HttpRequest* request;
  void (*progress)(void* user, uint32_t percent);
  void (*done)(void* user, const char16_t* error);
  void* user;
};

// Running downloads by handle (engine lock).
std::map<UrlDownloadId, UrlDownload> g_downloads;
UrlDownloadId g_next_download = 1;

void on_url_progress(uint32_t /*value*/, uint32_t percent, void* user) {
  const auto it = g_downloads.find(reinterpret_cast<UrlDownloadId>(user));
  if (it != g_downloads.end() && it->second.progress) it->second.progress(it->second.user, percent);
}

void on_url_done(void* user, const char16_t* error, uint8_t* body, uint32_t /*length*/) {
  mem_free(body);
  const auto it = g_downloads.find(reinterpret_cast<UrlDownloadId>(user));
  if (it == g_downloads.end()) return;
  const UrlDownload d = it->second;
  g_downloads.erase(it);
  d.done(d.user, error);
}

// Dropped at exit or cancelled: the handle is no longer valid.
void on_url_dropped(void* user) {
  g_downloads.erase(reinterpret_cast<UrlDownloadId>(user));
}

}  // namespace

bool engine_properties(const TorrentId& id, TorrentProps* out) {
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return false;
  *out = read_props(*t);
  return true;
}

bool engine_set_properties(const TorrentId& id, const TorrentProps& props, bool tiers_edited) {
  EngineLock lock;
  Torrent* t = find_torrent(id);
  if (!t) return false;
  write_props(*t, props, tiers_edited);
  return true;
}

void engine_set_add_answers(const AddAnswers& answers) {
  g_answers = answers;
}

bool engine_add_with_questions(std::u16string_view torrent_file, uint32_t options,
                               std::u16string_view save_folder, TorrentId* id, bool* existing) {
  AddQuestions q;
  if (g_answers.merge_trackers) q.merge_trackers = merge_question;
  if (g_answers.ask_location) q.ask_location = ask_location;
  if (g_answers.use_completed_folder) q.use_completed_folder = completed_question;
  q.retry_copy = g_answers.retry_copy;
  q.load_failed = g_answers.load_failed;
  const AddResult r = add_torrent_file(torrent_file, options, save_folder, q);
  if (!r.torrent) return false;
  EngineLock lock;
  *id = r.torrent->info_hash;
  *existing = r.existing;
  return true;
}

UrlDownloadId engine_download_url(std::string_view url, std::u16string_view target,
                                  void (*progress)(void* user, uint32_t percent),
                                  void (*done)(void* user, const char16_t* error), void* user) {
  EngineLock lock;
  const UrlDownloadId id = g_next_download++;
  g_downloads[id] = UrlDownload{id, nullptr, progress, done, user};
  HttpOptions options;
  options.target = target;
  options.progress = on_url_progress;
  options.release = on_url_dropped;
  // A URL that cannot be used ends through on_url_done at once.
  HttpRequest* request = http_get(url, reinterpret_cast<void*>(id), on_url_done, options);
  const auto it = g_downloads.find(id);
  if (it != g_downloads.end()) it->second.request = request;
  return id;
}

bool engine_cancel_download(UrlDownloadId download) {
  EngineLock lock;
  const auto it = g_downloads.find(download);
  if (it == g_downloads.end()) return false;
  HttpRequest* request = it->second.request;
  g_downloads.erase(it);
  if (request) http_cancel(request);  // its release finds the handle gone
  return true;
}

}  // namespace ke
