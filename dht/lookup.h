// Iterative lookups: walking towards a target with get_peers, up to 8 queries at a time
// among the 8 closest candidates that have not failed, and the announce that follows a
// torrent's search, aimed at three nodes that accept it.
//
// Network thread, under engine_lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dht/krpc.h"
#include "dht/routing.h"

namespace ke {

inline constexpr int kLookupCandidates = 32;
// Queries in flight during a search, and how many of the closest candidates it asks.
inline constexpr int kLookupParallel = 8;
// Nodes an announce aims at.
inline constexpr int kAnnounceTargets = 3;

// lflags
enum : uint32_t {
  kLookupPeers = 0x02,  // found peers go to the torrent layer
  kLookupAnnouncing = 0x04,
  kLookupAnnounce = 0x08,  // announce once the search is over
};

// cstate
enum : uint8_t {
  kCandNew = 0,
  kCandQueried = 1,
  kCandAnswered = 2,
  kCandFailed = 3,
  kCandSlow = 4,
};

struct Candidate {
  DhtContact contact;
  uint8_t cstate = kCandNew;
  uint8_t token_length = 0;
  uint8_t token[kTokenBytes] = {};
};

struct Lookup {
  int active = 0;       // queries neither final nor reported slow
  int outstanding = 0;  // queries not yet final
  int announced = 0;    // announce_peer queries answered
  void (*on_done)(void* context) = nullptr;
  void* done_context = nullptr;
  uint32_t lflags = 0;
  NodeId target;
  int count = 0;
  Candidate candidates[kLookupCandidates];  // closest to target first
};

// Lookups in progress.
extern Array<Lookup*> lookups;

// Starts a lookup from the initial contacts and runs its first step. A lookup with nothing
// to ask ends at once (its on_done and, for a peer lookup, the final empty hand-over run
// before this returns).
void start_lookup(const NodeId& target, const DhtContact* contacts, size_t count, uint32_t lflags,
                  void (*on_done)(void*) = nullptr, void* done_context = nullptr);
// Frees every lookup without calling anything (their transactions must be gone already).
void lookups_clear();

// Hands peers to the torrent layer's hook (count 0: the lookup for info_hash ended).
void hand_over_peers(const NodeId& info_hash, const uint8_t* peers, size_t count);

}  // namespace ke
