/*
 * Drives announces and scrapes of each torrent's tracker tiers through http_get, all under the
 * engine lock. tracker_tick is called per torrent: a running torrent visits one tier per call,
 * moving round-robin with tracker_cur, and announces when the wanted event changed or the interval
 * ran out; a stopped torrent sends "stopped" to every tier and may scrape one. Each request takes
 * a reference on its tier (refs), and its completion or release callback gives it back with
 * release_tier, so a tier removed from its torrent (owner null) lives until its request ends.
 * Scrapes of tiers sharing a URL are batched into one request, and a host name in the tracker_ip
 * setting is resolved asynchronously while announces wait.
 */
#include "http/tracker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/http_client.h"
#include "http/tracker_reply.h"
#include "net/engine.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "net/resolver.h"
#include "session/peer_record.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

TrackerIdentity tracker_identity;
TrackerIpState tracker_ip_state;

namespace {

// Hooks into the port-mapping code; each member is checked for null before use, and tracker_reset
// clears them.
TrackerLinks g_links;

constexpr uint32_t kScrapeEvery = 1800;         // seconds, with enable_scrape
constexpr uint32_t kScrapeAfterAnnounce = 300;  // an announce scrapes when the last is older
constexpr uint32_t kMultiScrapeSlack = 300;     // other torrents join when this close to due
constexpr uint32_t kTrackerIpRefresh = 300;     // seconds a tracker_ip lookup is used
constexpr uint32_t kEarlyAnnounceMinAge = 20;   // seconds since the last announce
constexpr uint8_t kEarlyAnnounceChance = 32;    // of 256
// An announce that adds at least this many new peers sets many_peers on the tier, which
// early_reannounce needs.
constexpr uint32_t kManyPeers = 25;
// Sent as left when the byte count says done but not every piece is verified, so left is never 0
// before verification ends.
constexpr uint64_t kLeftWhileUnverified = 16384;
constexpr size_t kMaxScrapeBatch = 64;  // info-hashes in one scrape request
constexpr int kUiHttpError = 269;       // "HTTP Error %d"
constexpr int kUiScrapeNotSupported = 229;
constexpr int kUiScrapeOk = 230;
constexpr int kUiScraping = 231;

// The request of one scrape: every tier it asks for.
struct ScrapeBatch {
  std::vector<TrackerTier*> tiers;
};

// Truncated to 32 bits; seconds_since relies on unsigned wraparound, so a difference stays right
// across a wrap.
uint32_t now32() {
  return uint32_t(now);
}

uint32_t seconds_since(uint32_t then) {
  return now32() - then;
}

bool all_pieces_verified(const Torrent& t) {
  return t.num_have >= t.num_pieces;
}

// The URL at url_index (kept within the tier), or null for a tier without URLs.
const std::u16string* current_url(TrackerTier* tier) {
  if (tier->urls.empty()) return nullptr;
  // An index past the end becomes 0 and is stored back, so later code using url_index sees a valid
  // position.
  if (tier->url_index >= tier->urls.size()) tier->url_index = 0;
  return &tier->urls[tier->url_index];
}

// A known peer of the torrent (session/peer_record.h); true when its record is new.
bool learn_peer(Torrent& t, const uint8_t* id, std::string_view host, uint32_t ip, int port,
                bool from_dht) {
  bool added = false;
  // add_peer reports through added whether the record is new; from_dht is only ever set here,
  // never cleared.
  PeerRecord* p = add_peer(t, id, host, ip, port, &added);
  if (from_dht) p->from_dht = true;
  return added;
}

// ---- tracker_ip ----

void on_tracker_ip(void* context, uint32_t, int error, const char*, uint32_t address) {
  auto* s = static_cast<TrackerIpState*>(context);
  s->in_flight = false;
  // A failed lookup stores address 0, which tracker_ip_param then passes on as no ip; resolved_at
  // is stamped either way, so a failure is not retried for kTrackerIpRefresh seconds.
  s->address = error == 0 ? address : 0;
  s->resolved_at = now;
}

// Our address for the "ip" parameter into *ip (0: none). False while a host name is being
// resolved: the announce waits.
bool tracker_ip_param(uint32_t* ip) {
  *ip = 0;
  const std::u16string_view text = trim_blanks(g_settings.tracker_ip);
  if (text.empty()) return true;
  bool valid = false;
  const uint32_t address = parse_ipv4(text, &valid);
  if (valid) {
    *ip = address;
    return true;
  }
  TrackerIpState& s = tracker_ip_state;
  if (s.in_flight) return false;
  std::string name = wide_to_utf8(text);
  // A new lookup starts when the setting names another host, when none has finished yet
  // (resolved_at negative), or when the last one is kTrackerIpRefresh seconds old.
  if (name != s.name || s.resolved_at < 0 || now - s.resolved_at >= kTrackerIpRefresh) {
    s.name = std::move(name);
    // in_flight is set before resolve because a name that completes inside the call clears it
    // again through on_tracker_ip; the caller still gets false this time and picks up the address
    // on its next try.
    s.in_flight = true;
    resolve(s.name.c_str(), 0, &s, 0, on_tracker_ip);  // a cached name completes at once
    return false;
  }
  *ip = s.address;
  return true;
}

// ---- Announce completion ----

void announce_failure(TrackerTier* tier, std::u16string_view text) {
  // Moves on to the next URL of the tier; failures counts only full rounds through all URLs. The
  // retry interval is 2^failures seconds held between 2^3 and 2^9: failures 0 to 3 give 8 s, 5
  // gives 32 s, 9 or more give 512 s.
  if (++tier->url_index >= tier->urls.size()) {
    ++tier->failures;
    tier->url_index = 0;
  }
  tier->interval = 1u << std::min(std::max(tier->failures, 3u), 9u);
  tier->status_text.assign(text);
}

// The URL that answered goes to the front of the tier.
void promote_url(TrackerTier* tier) {
  if (tier->url_index < tier->urls.size() && tier->url_index > 0) {
    auto first = tier->urls.begin();
    // Rotating [0, index+1) puts the answering URL first and shifts the ones before it back by
    // one: A,B,C with index 2 becomes C,A,B.
    std::rotate(first, first + tier->url_index, first + tier->url_index + 1);
  }
  tier->url_index = 0;
  tier->sent_index = 0;
}

void apply_reply(Torrent& t, TrackerTier* tier, const TrackerReply& r) {
  // Counts from an announce reply count as a fresh scrape only when complete is positive; both are
  // clamped into 32 bits.
  if (r.complete > 0) {
    tier->scrape_seeds = uint32_t(std::min<int64_t>(r.complete, UINT32_MAX));
    tier->scrape_leechers = uint32_t(std::clamp<int64_t>(r.incomplete, 0, UINT32_MAX));
    tier->last_scrape = now32();
  }
  if (r.interval != 0) tier->interval = r.interval;
  uint32_t added = 0;
  // Peers are taken even from a reply that reports failure; added counts only records that were
  // new.
  for (const TrackerPeer& p : r.peers) {
    added += learn_peer(t, p.has_id ? p.peer_id.data() : nullptr, p.host, p.ip, p.port, false);
  }
  if (!r.ok) {
    tier->status_text = r.status;
    return;
  }
  // tracker_mode bit 0x1 marks an accepted "started" and bit 0x2 an accepted "completed";
  // wanted_event reads them to choose the next event, and a completed announce sets both.
  if (tier->last_event == kEventCompleted) t.tracker_mode |= 0x3;
  if (tier->last_event == kEventStarted) t.tracker_mode |= 0x1;
  tier->status_text = u"working";
  tier->announce_failed = 0;
  tier->many_peers = added >= kManyPeers ? 1 : 0;
}

void announce_result(Torrent& t, TrackerTier* tier, const char16_t* error, const uint8_t* body,
                     uint32_t length) {
  // Both flags are set pessimistically and cleared only by a successful reply in apply_reply or by
  // an empty answer to "stopped".
  tier->announce_failed = 1;
  tier->many_peers = 0;
  if (error) return announce_failure(tier, error);
  // An empty body counts as success only for "stopped"; interval and URL order stay as they were.
  if (length == 0 && tier->last_event == kEventStopped) {
    tier->announce_failed = 0;
    return;
  }
  // The interval is reset before parsing; apply_reply replaces it when the reply names one, and
  // announce_failure overwrites it on invalid data.
  tier->interval = kTierInitialInterval;
  BencValue reply;
  if (!bdecode_all(body, length, &reply)) {
    return announce_failure(tier, u"Tracker sending invalid data.");
  }
  tier->failures = 0;
  TrackerReply r;
  interpret_tracker_reply(reply, tracker_identity.peer_id.data(), &r);
  apply_reply(t, tier, r);
  promote_url(tier);
  const uint32_t every = scrape_interval();
  // A successful announce other than "stopped" also scrapes when scraping is on and the last
  // scrape is at least kScrapeAfterAnnounce seconds old.
  if (tier->last_event != kEventStopped && every != 0 &&
      seconds_since(tier->last_scrape) >= kScrapeAfterAnnounce) {
    scrape(t, tier);
  }
}

void on_announce_done(void* user, const char16_t* error, uint8_t* body, uint32_t length) {
  auto* tier = static_cast<TrackerTier*>(user);
  tier->in_flight = 0;
  // A null owner means the tier was removed from its torrent while the request ran: the result is
  // dropped, but the body is freed and the request's reference given back.
  if (tier->owner) announce_result(*tier->owner, tier, error, body, length);
  mem_free(body);
  release_tier(tier);
}

// An announce that never completed (dropped at exit) gives its hold on the tier back.
void on_announce_dropped(void* user) {
  auto* tier = static_cast<TrackerTier*>(user);
  tier->in_flight = 0;
  release_tier(tier);
}

// ---- Scrape ----

std::string hash_param(const std::array<uint8_t, 20>& hash) {
  return format_temp("info_hash=%.20U", hash.data());
}

void mark_scraping(TrackerTier* tier, ScrapeBatch* batch) {
  // Each tier in a batch keeps the in-flight bit and a reference until on_scrape_done or
  // on_scrape_dropped releases it.
  tier->scrape_state |= kScrapeInFlight;
  ++tier->refs;
  batch->tiers.push_back(tier);
}

// Adds the tiers of other torrents that scrape the same URL and are nearly due.
void join_batch(const TrackerTier* tier, std::string* url, ScrapeBatch* batch) {
  const std::u16string& mine = tier->urls[tier->url_index];
  const uint32_t every = scrape_interval();
  for (const auto& other : torrents) {
    // The + 1 leaves room for the starting tier, which scrape adds after this returns, so a batch
    // holds at most kMaxScrapeBatch hashes.
    if (batch->tiers.size() + 1 >= kMaxScrapeBatch) return;
    for (TrackerTier* o : other->trackers) {
      // Only idle tiers qualify: scrape_state 0 means not in flight and not marked unsupported or
      // alone.
      if (o == tier || o->scrape_state != 0 || o->urls.empty()) continue;
      // A tier joins when it is due within kMultiScrapeSlack seconds: with every at 1800, one last
      // scraped 1500 or more seconds ago joins. The sum is taken in 64 bits so it cannot wrap.
      if (uint64_t(seconds_since(o->last_scrape)) + kMultiScrapeSlack < every) continue;
      if (*current_url(o) != mine) continue;
      o->last_scrape = now32();
      mark_scraping(o, batch);
      url->push_back('&');
      url->append(hash_param(other->info_hash));
      // At most one tier of each other torrent joins, so each hash appears once on the URL.
      break;
    }
  }
}

void on_scrape_done(void* user, const char16_t* error, uint8_t* body, uint32_t length) {
  auto* batch = static_cast<ScrapeBatch*>(user);
  // flags becomes the new scrape_state of every tier in the batch, which also clears
  // kScrapeInFlight: kScrapeUnsupported after a 404 stops later scrapes of these tiers, and
  // kScrapeAlone after a multi-hash request answered with one file keeps them out of batches.
  uint8_t flags = 0;
  BencValue reply;
  const bool parsed = error == nullptr && bdecode_all(body, length, &reply);
  std::u16string failure;
  if (error) {
    failure = error;
    // The 404 is recognized by comparing the error text with the formatted kUiHttpError string for
    // that status.
    if (failure == wformat_temp(ui_text(kUiHttpError), 404)) flags = kScrapeUnsupported;
  } else if (!parsed) {
    failure = u"Tracker sending invalid data.";
  } else {
    failure = tracker_failure_reason(reply);
    if (scrape_file_count(reply) == 1 && batch->tiers.size() > 1) flags = kScrapeAlone;
  }
  for (TrackerTier* tier : batch->tiers) {
    tier->scrape_seeds = tier->scrape_leechers = 0;
    tier->scrape_completed = 0;
    // Tiers of such a batch get last_scrape 0, so those the reply did not list are due again at
    // once and scrape alone.
    if (flags == kScrapeAlone) tier->last_scrape = 0;
    ScrapeCounts c;
    if (parsed && tier->owner && scrape_entry(reply, tier->owner->info_hash.data(), &c)) {
      tier->scrape_seeds = c.complete;
      tier->scrape_leechers = c.incomplete;
      tier->scrape_completed = c.downloaded;
      tier->last_scrape = now32();
      tier->scrape_text.clear();
    } else {
      // A tracker that lists nothing for a torrent knows no peers of it: zero counts.
      tier->scrape_text = failure;
    }
    tier->scrape_state = flags;
    release_tier(tier);
  }
  delete batch;
  mem_free(body);
}

void on_scrape_dropped(void* user) {
  auto* batch = static_cast<ScrapeBatch*>(user);
  for (TrackerTier* tier : batch->tiers) {
    // Only the in-flight bit is cleared; a kScrapeAlone mark from before survives.
    tier->scrape_state &= uint8_t(~kScrapeInFlight);
    release_tier(tier);
  }
  delete batch;
}

void running_step(Torrent& t) {
  const size_t n = t.trackers.size();
  if (t.tracker_cur >= n) t.tracker_cur = 0;
  TrackerTier* tier = t.trackers[t.tracker_cur];
  // Announces wait while port mapping is busy or a tracker_ip lookup runs; the cursor still
  // advances.
  const bool mapping = g_links.port_mapping_busy && g_links.port_mapping_busy();
  if (!tier->in_flight && !tracker_ip_state.in_flight && !mapping) {
    const uint8_t e = wanted_event(t);
    // An announce goes out when the wanted event differs from the last one sent, when the last
    // sent was "stopped" (the torrent runs again), on the first announce, or when interval seconds
    // have passed.
    if ((e != tier->last_event && e != kEventNone) || tier->last_event == kEventStopped ||
        tier->last_announce == 0 || seconds_since(tier->last_announce) >= tier->interval) {
      announce(t, tier, e);
    }
  }
  // One tier per tick: with three tiers tracker_cur runs 0, 1, 2, 0.
  t.tracker_cur = uint32_t((t.tracker_cur + 1) % n);
}

void stopped_step(Torrent& t) {
  for (TrackerTier* tier : t.trackers) {
    if (!tier->in_flight && tier->last_event != kEventStopped) announce(t, tier, kEventStopped);
  }
  const uint32_t every = scrape_interval();
  // Stopped torrents scrape only when queued or when bt_scrape_stopped allows it; one tier per
  // tick, and the cursor moves only after a due tier was scraped.
  if (every == 0 || !((t.state & kStateQueued) || g_settings.bt_scrape_stopped)) return;
  if (t.tracker_cur >= t.trackers.size()) t.tracker_cur = 0;
  TrackerTier* tier = t.trackers[t.tracker_cur];
  if (seconds_since(tier->last_scrape) < every) return;
  scrape(t, tier);
  t.tracker_cur = uint32_t((t.tracker_cur + 1) % t.trackers.size());
}

}  // namespace

TrackerIdentity make_tracker_identity(uint32_t (*random)()) {
  // A null generator falls back to random_u32; passing a fixed one makes the identity repeatable.
  if (!random) random = random_u32;
  TrackerIdentity id;
  std::memcpy(id.peer_id.data(), "-KE131B-", 8);
  id.peer_id[8] = 0x7C;  // 0x8000 + build 380, low byte first
  id.peer_id[9] = 0x81;
  uint32_t value = 0;
  // Bytes 12 to 15 and 16 to 19 come from one random word each, drawn at bytes 12 and 16; each
  // byte is value % 255 + 1, so none is 0.
  for (size_t i = 10; i < 20; ++i) {
    if (i == 12 || i == 16) value = random();
    id.peer_id[i] = uint8_t(value % 255 + 1);
    value /= 255;
  }
  id.key = random();
  return id;
}

void set_tracker_links(const TrackerLinks& links) {
  g_links = links;
}

uint32_t scrape_interval() {
  return g_settings.enable_scrape ? kScrapeEvery : 0;
}

uint8_t wanted_event(const Torrent& t) {
  if (!(t.state & kStateRunning)) return kEventStopped;
  // "started" first in every run, also for a torrent that owes "completed": trackers count
  // a completion only for a peer that started.
  if (!(t.tracker_mode & 0x1)) return kEventStarted;
  // No event while pieces are missing or once "completed" was accepted (bit 0x2).
  if (!all_pieces_verified(t) || (t.tracker_mode & 0x2)) return kEventNone;
  return kEventCompleted;
}

void announce(Torrent& t, TrackerTier* tier, uint8_t event) {
  KE_ASSERT_ENGINE_LOCK();
  // Returns without sending when a request runs, the tier has no URL, or the tracker_ip host is
  // still resolving; "stopped" never waits for tracker_ip and carries no ip.
  if (tier->in_flight) return;
  const std::u16string* url = current_url(tier);
  if (!url) return;
  uint32_t ip = 0;
  if (event != kEventStopped && !tracker_ip_param(&ip)) return;
  // Stamped at send time, so apply_reply and announce_result know which event the answer belongs
  // to.
  tier->last_event = event;
  const uint64_t total = t.storage->total_size;
  // done_bytes above the total gives left 0 rather than a wrapped value; all bytes done with a
  // piece still unverified gives kLeftWhileUnverified.
  uint64_t left = total > t.done_bytes ? total - t.done_bytes : 0;
  if (left == 0 && !all_pieces_verified(t)) left = kLeftWhileUnverified;
  tier->sent_index = tier->url_index;
  AnnounceParams p;
  p.info_hash = t.info_hash.data();
  p.peer_id = tracker_identity.peer_id.data();
  p.key = tracker_identity.key;
  // A port from the port-mapping hook wins over the listen port.
  const uint16_t mapped = g_links.mapped_port ? g_links.mapped_port() : 0;
  p.port = mapped != 0 ? mapped : listen_port();
  // Counters are sent relative to their base and never below 0: uploaded 500 with base 700 gives
  // 500 - 500 = 0.
  p.uploaded = t.uploaded - std::min(t.uploaded_base, t.uploaded);
  p.downloaded = t.downloaded - std::min(t.downloaded_base, t.downloaded);
  p.left = left;
  p.event = event;
  p.ip = ip;
  const std::string request = announce_url(wide_to_utf8(*url), p);
  tier->last_announce = now32();
  // Reference and in_flight are taken right before http_get; on_announce_done or
  // on_announce_dropped gives both back.
  ++tier->refs;
  tier->in_flight = 1;
  HttpOptions options;
  options.release = on_announce_dropped;
  (void)http_get(request, tier, on_announce_done, options);
}

void scrape(Torrent& t, TrackerTier* tier) {
  KE_ASSERT_ENGINE_LOCK();
  if (tier->scrape_state & (kScrapeInFlight | kScrapeUnsupported)) return;
  // Stamped even when no scrape URL can be built, so such a tier is not tried again until its next
  // interval.
  tier->last_scrape = now32();
  const std::u16string* current = current_url(tier);
  std::string url;
  if (!current || !scrape_url_base(wide_to_utf8(*current), &url)) return;
  url.append(hash_param(t.info_hash));
  // The batch belongs to the request from here on; on_scrape_done or on_scrape_dropped deletes it.
  auto* batch = new ScrapeBatch;
  // A tier marked alone, or multiscrape turned off, sends only its own hash.
  if (!(tier->scrape_state & kScrapeAlone) && g_settings.bt_multiscrape) {
    join_batch(tier, &url, batch);
  }
  mark_scraping(tier, batch);
  HttpOptions options;
  options.release = on_scrape_dropped;
  (void)http_get(url, batch, on_scrape_done, options);
}

void tracker_tick(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  if (t.trackers.empty()) return;
  if (t.state & kStateRunning) {
    running_step(t);
  } else {
    stopped_step(t);
  }
}

void early_reannounce(Torrent& t, uint8_t random) {
  KE_ASSERT_ENGINE_LOCK();
  // random is a byte from the caller: values below kEarlyAnnounceChance give a 32 in 256 chance
  // per call.
  if (t.trackers.empty() || random >= kEarlyAnnounceChance) return;
  if (t.tracker_cur >= t.trackers.size()) t.tracker_cur = 0;
  TrackerTier* tier = t.trackers[t.tracker_cur];
  if (tier->in_flight || !tier->many_peers) return;
  if (seconds_since(tier->last_announce) < kEarlyAnnounceMinAge) return;
  tier->many_peers = 0;
  // No announce is sent here; the shortened interval makes running_step announce on its next visit
  // to this tier, because at least 20 seconds have passed and the new interval is 0 to 70.
  // Clearing many_peers allows this once per successful announce.
  tier->interval = random_u32() % 8 * 10;  // 0, 10, .. 70 seconds
}

bool announce_stopped_all(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  bool idle = true;
  for (TrackerTier* tier : t.trackers) {
    if (!tier->in_flight && tier->last_event != kEventStopped) announce(t, tier, kEventStopped);
    // True only once every tier has sent "stopped" and none has a request running; callers can
    // repeat until then.
    if (tier->in_flight || tier->last_event != kEventStopped) idle = false;
  }
  return idle;
}

void dht_peers_found(const uint8_t info_hash[20], const uint8_t* compact_peers, size_t count) {
  KE_ASSERT_ENGINE_LOCK();
  std::array<uint8_t, 20> hash;
  std::memcpy(hash.data(), info_hash, hash.size());
  Torrent* t = find_torrent(hash);
  if (!t) return;
  if (count == 0) {
    // A call with no peers clears dht_busy for the torrent.
    t->dht_busy = 0;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const TrackerPeer p = read_compact_peer(compact_peers + i * kCompactPeerBytes);
    // Peers with address 0 are skipped; dht_peers counts only new records.
    if (p.ip != 0 && learn_peer(*t, nullptr, {}, p.ip, p.port, true)) ++t->dht_peers;
  }
}

void remove_tier(Torrent& t, TrackerTier* tier) {
  KE_ASSERT_ENGINE_LOCK();
  auto it = std::find(t.trackers.begin(), t.trackers.end(), tier);
  if (it == t.trackers.end()) return;
  *it = t.trackers.back();
  t.trackers.pop_back();
  tier->owner = nullptr;
  release_tier(tier);
  t.tracker_cur = 0;
}

TrackerDisplay tracker_display(const Torrent& t) {
  TrackerDisplay d;
  if (t.trackers.empty()) return d;
  // The cursor is not corrected here; an out-of-range value falls back to the first tier.
  const TrackerTier* tier = t.trackers[t.tracker_cur < t.trackers.size() ? t.tracker_cur : 0];
  if (t.state & kStateRunning) {
    d.text = tier->status_text;
    // Seconds to the next announce are shown only while idle and due in the future; otherwise
    // seconds keeps its default.
    const uint32_t due = tier->last_announce + tier->interval;
    if (!tier->in_flight && due > now32()) d.seconds = due - now32();
    return d;
  }
  // In-flight wins over unsupported, which wins over counts; with none of these the text stays
  // empty.
  if (tier->scrape_state & kScrapeInFlight) {
    d.text = ui_text(kUiScraping);
  } else if (tier->scrape_state & kScrapeUnsupported) {
    d.text = ui_text(kUiScrapeNotSupported);
  } else if (tier->scrape_seeds != 0 || tier->scrape_leechers != 0) {
    d.text = ui_text(kUiScrapeOk);
  }
  return d;
}

void tracker_reset() {
  // The pending lookup is cancelled before its state is reset, so on_tracker_ip cannot write into
  // the fresh state.
  resolver_cancel(&tracker_ip_state);
  tracker_ip_state = TrackerIpState{};
  g_links = TrackerLinks{};
}

}  // namespace ke
