// Node identity and the routing table: which DHT nodes we know, grouped into buckets by id
// range, and which of them are closest to a target.
//
// Ids are 160-bit numbers held as five 32-bit words, most significant first; on the wire
// they are 20 big-endian bytes. Distance is XOR. A bucket holds at most 8 live nodes (least
// recently seen first) and up to 9 spares (most recently seen first); only the bucket whose
// range holds our own id splits. Buckets never merge.
//
// Network thread, under engine_lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/memory.h"

namespace ke {

inline constexpr size_t kNodeIdBytes = 20;
inline constexpr int kBucketSize = 8;
// Spares are cut back to this many before each addition, so at most one more waits.
inline constexpr int kBucketSpares = 8;
// closest_nodes never gathers more than this many records before sorting.
inline constexpr int kClosestGather = 30;

struct NodeId {
  uint32_t w[5] = {};
  friend bool operator==(const NodeId&, const NodeId&) = default;
};

// XOR distance compared as a 160-bit number: <0, 0, >0 as a is closer to, as far as, or
// farther from target than b.
[[nodiscard]] int compare_distance(const NodeId& target, const NodeId& a, const NodeId& b);
[[nodiscard]] NodeId id_xor(const NodeId& a, const NodeId& b);
[[nodiscard]] int compare_ids(const NodeId& a, const NodeId& b);

void id_to_wire(const NodeId& id, uint8_t out[kNodeIdBytes]);
[[nodiscard]] NodeId id_from_wire(const void* bytes);

struct DhtContact {
  NodeId id;
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
};
// Same address, port and id.
[[nodiscard]] bool same_contact(const DhtContact& a, const DhtContact& b);

struct DhtNode {
  DhtContact contact;
  uint8_t fails = 0;      // consecutive queries without an answer
  uint8_t confirmed = 0;  // 1: it has itself sent us a query or an answer
  DhtNode* next = nullptr;
};
// Good: answering as far as we know (an unconfirmed node with one failure, or a confirmed
// one with two, is not).
[[nodiscard]] inline bool node_good(const DhtNode& n) {
  return n.fails < 1 + n.confirmed;
}

struct NodeList {
  DhtNode* head = nullptr;
  DhtNode* tail = nullptr;
};

struct Bucket {
  NodeId base;          // lowest id of the range
  uint32_t span = 0;    // the range is base ... base + 2^span - 1
  NodeList live;        // at most 8, least recently seen first
  NodeList spare;       // most recently seen first
  int64_t changed = 0;  // created, a node joined live, or refreshed (engine seconds)
};

struct RoutingTable {
  Array<Bucket*> buckets;  // sorted by base; the ranges cover the id space
  BlockPool node_pool{sizeof(DhtNode), 100, nullptr};
  BlockPool bucket_pool{sizeof(Bucket), 50, nullptr};
  NodeId own_id;
  uint8_t own_wire[kNodeIdBytes] = {};
  uint32_t nodes = 0;       // records in all lists
  int refresh_cursor = -1;  // next bucket of a refresh pass, -1 when none runs
};

extern RoutingTable routing;

// Empties the table (records go back to the pools) and starts again with one bucket of
// span 160 and the given own id.
void routing_reset(const NodeId& own_id);
void routing_set_own_id(const NodeId& own_id);

// The index of the bucket whose range holds id.
[[nodiscard]] size_t bucket_index(const NodeId& id);

// Adds or refreshes a contact. heard_directly: it sent us a query or an answer itself.
// Returns its record, or null when the contact was ignored (it carries our own id's tail).
DhtNode* routing_add(const DhtContact& contact, bool heard_directly);

// A query to the contact went unanswered.
void routing_failed(const DhtContact& contact);

// Up to `want` contacts from the live lists, closest to target first; at most
// `questionable` of them may be nodes that are not good. out holds `want` entries (want is
// at most kClosestGather). Returns the number written.
size_t closest_nodes(const NodeId& target, int want, int questionable, DhtContact* out);

// A random id inside the bucket's range.
[[nodiscard]] NodeId random_id_in(const Bucket& bucket);

// The 26-byte compact node info: id, IPv4 address and port in network order.
inline constexpr size_t kCompactNodeBytes = 26;
void write_compact_node(const DhtContact& c, uint8_t* out);
[[nodiscard]] DhtContact read_compact_node(const void* bytes);

}  // namespace ke
