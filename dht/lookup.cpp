/*
 * Runs iterative get_peers lookups, each a heap-allocated Lookup held in `lookups`, with up to 32
 * candidates sorted by distance to the target. search_step queries new candidates among the
 * closest usable ones, and each completion updates its candidate, takes nodes or peers, then steps
 * again. With nothing outstanding, finish either turns the lookup into an announce to the
 * candidates that answered, or ends and deletes it. A step may delete its lookup, so nothing
 * touches the lookup after calling one.
 */
#include "dht/lookup.h"

#include <cstring>

#include "bencode/bencode.h"
#include "dht/dht.h"
#include "dht/peer_store.h"

namespace ke {

Array<Lookup*> lookups;

namespace {

DhtPeersFound peers_found = nullptr;

// Example with a full list of 32 and the contact closer than entry 5: entries 5 to 30 move down
// one, entry 31 falls off and the contact takes slot 5. Sorted order means an equal id is met
// before the break.
void insert_candidate(Lookup& l, const DhtContact& c) {
  int at = 0;
  for (; at < l.count; ++at) {
    const NodeId& id = l.candidates[at].contact.id;
    if (id == c.id) return;
    if (compare_distance(l.target, c.id, id) < 0) break;
  }
  if (at == kLookupCandidates) return;  // farther than all of a full list
  int last = l.count < kLookupCandidates ? l.count : kLookupCandidates - 1;
  for (int i = last; i > at; --i) l.candidates[i] = l.candidates[i - 1];
  l.candidates[at] = Candidate{};
  l.candidates[at].contact = c;
  if (l.count < kLookupCandidates) ++l.count;
}

Candidate* find_candidate(Lookup& l, const DhtContact& c) {
  for (int i = 0; i < l.count; ++i)
    if (same_contact(l.candidates[i].contact, c)) return &l.candidates[i];
  return nullptr;
}

void search_step(Lookup& l);
void announce_step(Lookup& l);

void finish(Lookup& l) {
  if (l.lflags & kLookupAnnounce) {
    // Only candidates that answered the search stay, in order, reset to new so announce_step uses
    // their tokens. Clearing kLookupAnnounce makes the next finish end the lookup.
    l.lflags = (l.lflags & ~kLookupAnnounce) | kLookupAnnouncing;
    int kept = 0;
    for (int i = 0; i < l.count; ++i) {
      if (l.candidates[i].cstate != kCandAnswered) continue;
      l.candidates[kept] = l.candidates[i];
      l.candidates[kept++].cstate = kCandNew;
    }
    l.count = kept;
    announce_step(l);
    return;
  }
  if (l.on_done) l.on_done(l.done_context);
  if (l.lflags & kLookupPeers) hand_over_peers(l.target, nullptr, 0);
  for (size_t i = 0; i < lookups.count; ++i) {
    if (lookups[i] == &l) {
      lookups.remove_at(i);
      break;
    }
  }
  dht_state.lookups = int(lookups.count);
  delete &l;
}

// Takes the answer of a search query; false when it is unusable (no "nodes" to walk on).
bool take_answer(Lookup& l, const BencValue& r) {
  // Only peer lookups take a values list, and then no nodes are walked; entries other than 6-byte
  // strings are skipped.
  const BencValue* values = (l.lflags & kLookupPeers) ? dict_get_list(&r, "values") : nullptr;
  if (values) {
    uint8_t peers[kDhtMaxDatagram];
    size_t n = 0;
    for (size_t i = 0; i < values->count; ++i) {
      const BencValue& v = values->items[i];
      if (!v.is_string() || v.count != kCompactPeerBytes) continue;
      std::memcpy(peers + n * kCompactPeerBytes, v.bytes, kCompactPeerBytes);
      ++n;
    }
    if (n > 0) hand_over_peers(l.target, peers, n);
  } else {
    size_t length = 0;
    const char* nodes = dict_get_string(&r, "nodes", &length);
    // A nodes string that is not a whole number of compact infos makes the answer unusable; our
    // own id never becomes a candidate.
    if (!nodes || length % kCompactNodeBytes != 0) return false;
    for (size_t i = 0; i < length; i += kCompactNodeBytes) {
      DhtContact found = read_compact_node(nodes + i);
      if (!(found.id == routing.own_id)) insert_candidate(l, found);
    }
  }
  return true;
}

void search_done(void* context, const DhtContact& contact, const BencValue* answer, int flags) {
  Lookup& l = *static_cast<Lookup*>(context);
  // A slow report, or the final report of a query never reported slow, frees one parallel slot.
  if (flags & kTxWasActive) --l.active;
  if (!(flags & kTxFinal)) {
    if (Candidate* c = find_candidate(l, contact)) c->cstate = kCandSlow;
    search_step(l);
    return;
  }
  --l.outstanding;
  if (!answer || !take_answer(l, *answer)) {
    if (Candidate* c = find_candidate(l, contact)) c->cstate = kCandFailed;
    routing_failed(contact);
    search_step(l);
    return;
  }
  // Looked up after the answer's nodes went in, which may have moved it.
  if (Candidate* c = find_candidate(l, contact)) {
    c->cstate = kCandAnswered;
    size_t length = 0;
    const char* token = dict_get_string(answer, "token", &length);
    // Tokens are kept only when an announce follows and only if they fit the 20-byte slot.
    if ((l.lflags & kLookupAnnounce) && token && length <= kTokenBytes) {
      std::memcpy(c->token, token, length);
      c->token_length = uint8_t(length);
    }
  }
  search_step(l);
}

void search_step(Lookup& l) {
  int limit = kLookupParallel;
  // Example: with candidates 0 to 2 failed, limit grows to 11, so the 8 usable candidates up to
  // index 10 may be asked.
  for (int i = 0; i < l.count && i < limit && l.active < kLookupParallel; ++i) {
    Candidate& c = l.candidates[i];
    if (c.cstate == kCandNew) {
      c.cstate = kCandQueried;
      Transaction* t = send_get_peers(c.contact, l.target);
      t->completion = search_done;
      t->context = &l;
      ++l.active;
      ++l.outstanding;
    } else if (c.cstate == kCandFailed || c.cstate == kCandSlow) {
      ++limit;  // failed and slow nodes do not count among the closest
    }
  }
  // With nothing outstanding, finish runs here, even straight from start_lookup with no
  // candidates.
  if (l.outstanding == 0) finish(l);
}

void announce_done(void* context, const DhtContact& contact, const BencValue* answer, int flags) {
  Lookup& l = *static_cast<Lookup*>(context);
  if (flags & kTxWasActive) --l.active;
  if (flags & kTxFinal) {
    --l.outstanding;
    if (answer)
      ++l.announced;
    else
      routing_failed(contact);
  }
  announce_step(l);
}

void announce_step(Lookup& l) {
  // Sends only while answered plus active announces stay below 3: with one answered and two
  // active, nothing more goes out.
  for (int i = 0; i < l.count && l.active < kAnnounceTargets - l.announced; ++i) {
    Candidate& c = l.candidates[i];
    if (c.cstate != kCandNew) continue;
    c.cstate = kCandQueried;
    Transaction* t = send_announce_peer(c.contact, l.target, c.token, c.token_length);
    t->completion = announce_done;
    t->context = &l;
    ++l.active;
    ++l.outstanding;
  }
  if (l.outstanding == 0) finish(l);
}

}  // namespace

void set_dht_peers_found(DhtPeersFound hook) {
  peers_found = hook;
}

void hand_over_peers(const NodeId& info_hash, const uint8_t* peers, size_t count) {
  if (!peers_found) return;
  uint8_t hash[kNodeIdBytes];
  id_to_wire(info_hash, hash);
  peers_found(hash, peers, count);
}

void start_lookup(const NodeId& target, const DhtContact* contacts, size_t count, uint32_t lflags,
                  void (*on_done)(void*), void* done_context) {
  auto* l = new Lookup;
  l->target = target;
  l->lflags = lflags;
  l->on_done = on_done;
  l->done_context = done_context;
  // Initial contacts go through the same sorted insertion, which drops duplicates and keeps the 32
  // closest.
  for (size_t i = 0; i < count; ++i) insert_candidate(*l, contacts[i]);
  lookups.push(l);
  dht_state.lookups = int(lookups.count);
  search_step(*l);
}

void lookups_clear() {
  for (Lookup* l : lookups) delete l;
  lookups.clear();
  dht_state.lookups = 0;
}

}  // namespace ke
