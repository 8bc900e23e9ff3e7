/*
 * Runs the DHT's upkeep on the engine tick. It loads and saves the own id and good contacts in
 * dht.dat, bootstraps by pinging stored hosts, torrent-supplied hosts and a router, joins through
 * a lookup near the own id, and then refreshes stale buckets. Every few ticks the tick grants one
 * lookup permit, and either a bucket refresh or an announce uses it up. dht_init resets everything
 * before use, and dht_shutdown cancels pending resolutions and drops transactions before the
 * lookups they reference.
 */
#include "dht/dht.h"

#include <string>

#include "bencode/bencode.h"
#include "dht/bootstrap.h"
#include "dht/krpc.h"
#include "dht/lookup.h"
#include "dht/peer_store.h"
#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "foundation/random.h"
#include "net/engine.h"
#include "net/ipv4.h"
#include "net/resolver.h"

namespace ke {

// Shared by the tick, bootstrap callbacks, announces and resolver callbacks. A positive
// bootstrap_state acts as a countdown, in ticks, to the next router ping.
DhtMaintenance dht_state;

namespace {

constexpr char16_t kStateFile[] = u"dht.dat";
// Stored peers not announced again within this many seconds are dropped.
constexpr int64_t kPeerLifetimeSeconds = 1800;
// Every fourth tick grants a lookup permit, and every 300th tick rotates token secrets and expires
// old peers.
constexpr uint32_t kPermitTicks = 4;
constexpr uint32_t kRotateTicks = 300;
constexpr int kRefreshSpreadSeconds = 180;

// ---- Bootstrap ----

void joined(void* context) {
  (void)context;
  // Starting the refresh cursor at 0 with refresh_forced set makes the next pass refresh every
  // bucket regardless of age.
  dht_state.bootstrap_state = kBootstrapJoined;
  routing.refresh_cursor = 0;
  dht_state.refresh_forced = true;
}

void bootstrap_done(void* context, const DhtContact& contact, const BencValue* answer, int flags) {
  (void)context;
  (void)contact;
  if (!(flags & kTxFinal)) return;
  // Only the final event of the last outstanding ping continues the bootstrap. A negative state
  // makes later completions do nothing.
  if (--dht_state.bootstrap_pings > 0 || dht_state.bootstrap_state < 0) return;
  // If no ping answered and the routing table is still empty, the bootstrap goes back to a
  // countdown that dht_tick turns into another router ping.
  if (!answer && routing.nodes == 0) {
    dht_state.bootstrap_state = kBootstrapRetrySeconds;
    return;
  }
  dht_state.bootstrap_state = kBootstrapLookup;
  NodeId target = routing.own_id;
  // The target differs from the own id in one bit, so the lookup explores the neighbourhood of
  // this node. joined runs as its completion.
  target.w[4] ^= 1;
  DhtContact start[kBucketSize];
  size_t n = closest_nodes(target, kBucketSize, 4, start);
  start_lookup(target, start, n, kLookupPeers, joined);
}

void ping_address(uint32_t ip, uint16_t port) {
  // Only the address is known, so the contact carries an empty id and verify_id is cleared. Each
  // ping is counted so that bootstrap_done can tell when the last one finishes.
  Transaction* t = send_ping(DhtContact{NodeId{}, ip, port});
  t->verify_id = 0;
  t->completion = bootstrap_done;
  ++dht_state.bootstrap_pings;
}

void on_resolved(void* context, uint32_t port, int error, const char* name, uint32_t address) {
  (void)context;
  (void)name;
  // The port travels through the resolver as the context value from ping_host. Nothing is sent if
  // resolution failed or the KRPC port has since been closed.
  if (error == 0 && krpc.port != 0) ping_address(address, uint16_t(port));
}

void ping_router() {
  HostPort router = split_host_port(endpoint_dht_router(), kDhtRouterPort);
  ping_host(router.host, router.port);
}

// ---- Refresh ----

void refresh_bucket(Bucket& b) {
  // Marks the bucket as changed before the lookup, so the next unforced pass treats it as fresh.
  b.changed = now;
  NodeId target = random_id_in(b);
  DhtContact start[kBucketSize];
  size_t n = closest_nodes(target, kBucketSize, 4, start);
  start_lookup(target, start, n, kLookupPeers);
}

void refresh_pass_step() {
  // A cursor below zero means no pass is running. Without a permit, the step waits without moving
  // the cursor.
  if (routing.refresh_cursor < 0 || !dht_state.lookup_permit) return;
  if (size_t(routing.refresh_cursor) >= routing.buckets.count) {
    routing.refresh_cursor = -1;
    dht_state.refresh_forced = false;
    return;
  }
  // Takes one bucket per call. A fresh bucket is skipped without using the permit, so a pass with
  // nothing stale ends within a few ticks.
  Bucket& b = *routing.buckets[routing.refresh_cursor++];
  if (!dht_state.refresh_forced && now - b.changed < kRefreshAgeSeconds) return;
  refresh_bucket(b);
  dht_state.lookup_permit = false;
}

}  // namespace

// ---- Start, save, stop ----

void dht_load_state(const BencValue& file) {
  if (!file.is_dict()) return;
  // The id is used only when it is exactly kNodeIdBytes long. Otherwise the random id from
  // dht_init stays.
  if (const char* id = dict_get_string_of_len(&file, "id", kNodeIdBytes)) {
    routing_set_own_id(id_from_wire(id));
  }
  size_t length = 0;
  const char* nodes = dict_get_string(&file, "nodes", &length);
  // A nodes string that is not a whole number of records is ignored completely. For example, three
  // records must be exactly 3 * kCompactNodeBytes bytes.
  if (!nodes || length % kCompactNodeBytes != 0) return;
  for (size_t i = 0; i < length; i += kCompactNodeBytes)
    routing_add(read_compact_node(nodes + i), false);
}

void dht_init(DhtStateLoader loader) {
  dht_shutdown();
  NodeId own;
  for (uint32_t& w : own.w) w = random_u32();
  routing_reset(own);
  krpc_reset();
  dht_state = DhtMaintenance{};
  // With no settings directory, the node keeps its fresh random id and an empty routing table.
  if (settings_dir().empty()) return;  // never a dht.dat in the working directory
  BencValue file;
  std::u16string path = settings_path(kStateFile);
  // benc_load_file counts a parse of dht.dat itself or of its .new or .old copy as loaded. A read
  // error or no usable file leaves the fresh state.
  bool loaded = loader ? loader(path, &file) : benc_load_file(path, &file) <= kBencLoadedFallback;
  if (loaded) dht_load_state(file);
}

void dht_build_state(BencValue* out) {
  std::string nodes;
  for (const Bucket* b : routing.buckets) {
    for (const DhtNode* n = b->live.head; n; n = n->next) {
      // Only contacts with no recorded failures are saved, in bucket order and then in live-list
      // order.
      if (n->fails != 0) continue;
      uint8_t info[kCompactNodeBytes];
      write_compact_node(n->contact, info);
      nodes.append(reinterpret_cast<const char*>(info), sizeof info);
    }
  }
  benc_make_dict(out);
  benc_set_bytes(dict_set(out, "id"), routing.own_wire, kNodeIdBytes);
  benc_set_string(dict_set(out, "nodes"), nodes);
}

bool dht_save() {
  // Without a settings directory there is nothing to write, and this counts as success.
  if (settings_dir().empty()) return true;
  BencValue state;
  dht_build_state(&state);
  std::string bytes = bencode(state);
  return save_atomic(settings_path(kStateFile), bytes.data(), bytes.size());
}

void dht_shutdown() {
  // Cancelled first so that no on_resolved callback can ping after the reset. &dht_state is the
  // same context key that ping_host passes to resolve.
  resolver_cancel(&dht_state);
  krpc_reset();  // forgets the transactions, which point at the lookups
  lookups_clear();
  peer_store_clear();
  routing_reset(routing.own_id);
}

// ---- Running ----

void ping_host(std::string_view host, uint16_t port) {
  // A dotted-quad host is pinged directly. Any other text goes through asynchronous name
  // resolution.
  bool valid = false;
  uint32_t ip = parse_ipv4(host, &valid);
  if (valid) {
    ping_address(ip, port);
    return;
  }
  std::string name(host);
  resolve(name.c_str(), 0, &dht_state, port, on_resolved);
}

void dht_tick() {
  KE_ASSERT_ENGINE_LOCK();
  // Budget refill and timeouts run even while the KRPC port is closed. All the upkeep below needs
  // an open port.
  dht_refill_budget();
  dht_run_timeouts();
  if (krpc.port == 0) return;
  ++dht_state.ticks;
  if (dht_state.ticks % kPermitTicks == 0) dht_state.lookup_permit = true;
  if (dht_state.ticks % kRotateTicks == 0) {
    rotate_token_secrets();
    expire_peers(now - kPeerLifetimeSeconds);
  }
  // Hosts that torrents named wait until the DHT runs.
  if (dht_bootstrap_contact_count() > 0) {
    for (const BootstrapContact& c : dht_take_bootstrap_contacts()) ping_host(c.host, c.port);
  }
  // Counts down the retry delay and pings the router when it reaches zero. Once joined, the
  // randomised timer starts unforced refresh passes.
  if (dht_state.bootstrap_state > 0) {
    if (--dht_state.bootstrap_state == 0) ping_router();
  } else if (dht_state.bootstrap_state == kBootstrapJoined) {
    if (--dht_state.refresh_timer < 0 && routing.refresh_cursor < 0) {
      routing.refresh_cursor = 0;
      // The next pass begins after kRefreshAgeSeconds ticks plus a random 0 to 179, which spreads
      // refreshes out.
      dht_state.refresh_timer = int(kRefreshAgeSeconds) + int(random_u32() % kRefreshSpreadSeconds);
    }
  }
  // Runs every tick, so a forced pass from joined also proceeds one bucket per permit.
  refresh_pass_step();
}

bool dht_announce(const uint8_t info_hash[kNodeIdBytes]) {
  KE_ASSERT_ENGINE_LOCK();
  // Returns false before joining or when this tick has no permit, and the caller may try again
  // later.
  if (dht_state.bootstrap_state != kBootstrapJoined || !dht_state.lookup_permit) return false;
  dht_state.lookup_permit = false;
  NodeId target = id_from_wire(info_hash);
  DhtContact start[2 * kBucketSize];
  // The start set is two batches of up to kBucketSize contacts each, which fits the array of 2 *
  // kBucketSize.
  size_t n = closest_nodes(target, kBucketSize, kBucketSize, start);
  n += closest_nodes(target, kBucketSize, 0, start + n);
  start_lookup(target, start, n, kLookupPeers | kLookupAnnounce);
  return true;
}

}  // namespace ke
