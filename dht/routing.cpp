/*
 * Keeps the table of known DHT nodes: pool-allocated buckets, sorted by base and together covering
 * the 160-bit id space, each with singly linked live and spare lists of pooled DhtNode records.
 * routing_add locates the bucket by binary search, refreshes or inserts the contact, and splits
 * the bucket holding our own id when its live list is full. routing_failed counts unanswered
 * queries and evicts records, promoting a spare into live. closest_nodes gathers live nodes
 * outward from the target's bucket and sorts them by XOR distance; routing.nodes is kept equal to
 * the record count by routing_add and free_node.
 */
#include "dht/routing.h"

#include "foundation/endian.h"
#include "foundation/random.h"
#include "net/engine.h"

namespace ke {

RoutingTable routing;

// ---- Ids ----

int compare_ids(const NodeId& a, const NodeId& b) {
  // Words are compared from w[0], the most significant, so the result orders ids as 160-bit
  // numbers.
  for (int i = 0; i < 5; ++i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

NodeId id_xor(const NodeId& a, const NodeId& b) {
  NodeId r;
  for (int i = 0; i < 5; ++i) r.w[i] = a.w[i] ^ b.w[i];
  return r;
}

int compare_distance(const NodeId& target, const NodeId& a, const NodeId& b) {
  return compare_ids(id_xor(target, a), id_xor(target, b));
}

void id_to_wire(const NodeId& id, uint8_t out[kNodeIdBytes]) {
  for (int i = 0; i < 5; ++i) write_be32(out + 4 * i, id.w[i]);
}

NodeId id_from_wire(const void* bytes) {
  auto* b = static_cast<const uint8_t*>(bytes);
  NodeId id;
  for (int i = 0; i < 5; ++i) id.w[i] = read_be32(b + 4 * i);
  return id;
}

bool same_contact(const DhtContact& a, const DhtContact& b) {
  return a.ip == b.ip && a.port == b.port && a.id == b.id;
}

void write_compact_node(const DhtContact& c, uint8_t* out) {
  id_to_wire(c.id, out);
  write_be32(out + 20, c.ip);
  write_be16(out + 24, c.port);
}

DhtContact read_compact_node(const void* bytes) {
  auto* b = static_cast<const uint8_t*>(bytes);
  DhtContact c;
  c.id = id_from_wire(b);
  c.ip = read_be32(b + 20);
  c.port = read_be16(b + 24);
  return c;
}

namespace {

// Bit `bit` of the 160-bit number, counted from the least significant.
bool id_bit(const NodeId& id, uint32_t bit) {
  // w[0] holds the highest bits, so bit 0 lives in w[4] and bit 159 is the top bit of w[0].
  return (id.w[4 - bit / 32] >> (bit % 32)) & 1;
}
void set_id_bit(NodeId& id, uint32_t bit) {
  id.w[4 - bit / 32] |= 1u << (bit % 32);
}

// ---- Lists ----

void list_append(NodeList& l, DhtNode* n) {
  n->next = nullptr;
  if (l.tail)
    l.tail->next = n;
  else
    l.head = n;
  l.tail = n;
}

void list_push_front(NodeList& l, DhtNode* n) {
  n->next = l.head;
  l.head = n;
  if (!l.tail) l.tail = n;
}

// Unlinks n, whose predecessor is prev (null when n is the head).
void list_unlink(NodeList& l, DhtNode* prev, DhtNode* n) {
  if (prev)
    prev->next = n->next;
  else
    l.head = n->next;
  // Removing the tail makes the predecessor the new tail; with prev null the list is then empty.
  if (l.tail == n) l.tail = prev;
  n->next = nullptr;
}

int list_count(const NodeList& l) {
  int n = 0;
  for (DhtNode* p = l.head; p; p = p->next) ++n;
  return n;
}

// The record equal to c and its predecessor, or null.
DhtNode* list_find(const NodeList& l, const DhtContact& c, DhtNode** prev) {
  DhtNode* before = nullptr;
  for (DhtNode* p = l.head; p; before = p, p = p->next) {
    if (same_contact(p->contact, c)) {
      *prev = before;
      return p;
    }
  }
  return nullptr;
}

// Every record leaving a list goes through here, which keeps routing.nodes equal to the records in
// all lists.
void free_node(DhtNode* n) {
  pool_put(routing.node_pool, n);
  --routing.nodes;
}

void free_list(NodeList& l) {
  while (DhtNode* n = l.head) {
    l.head = n->next;
    free_node(n);
  }
  l.tail = nullptr;
}

Bucket* new_bucket(const NodeId& base, uint32_t span) {
  auto* b = new (pool_get(routing.bucket_pool)) Bucket;
  b->base = base;
  b->span = span;
  b->changed = now;
  return b;
}

bool bucket_holds(const Bucket& b, const NodeId& id) {
  // A span of 160 is the whole id space, so every id belongs.
  if (b.span >= 160) return true;
  NodeId d = id_xor(b.base, id);
  // Every bit at or above span must agree with base.
  for (uint32_t word = 0; word < 5; ++word) {
    // For span 140: word 0 (bits 128 to 159) must match above bit 140, so d.w[0] >> 12 must be 0;
    // words 1 to 4 lie wholly below the span and are not checked.
    uint32_t low_bit = (4 - word) * 32;  // bit number of this word's lowest bit
    if (low_bit >= b.span) {
      if (d.w[word]) return false;
    } else if (low_bit + 32 > b.span) {
      if (d.w[word] >> (b.span - low_bit)) return false;
    }
  }
  return true;
}

// Moves the records whose id has `bit` set from `from` to the end of `to`, in order.
void move_upper(NodeList& from, NodeList& to, uint32_t bit) {
  DhtNode* prev = nullptr;
  for (DhtNode* n = from.head; n;) {
    DhtNode* next = n->next;
    if (id_bit(n->contact.id, bit)) {
      list_unlink(from, prev, n);
      list_append(to, n);
    } else {
      prev = n;
    }
    n = next;
  }
}

void split_bucket(size_t index) {
  Bucket* old = routing.buckets[index];
  // The new bucket takes the upper half: for the first split, base 0 and span 160, bit is 159, so
  // the halves are base 0 and base with the top bit set, each of span 159.
  uint32_t bit = old->span - 1;
  NodeId upper = old->base;
  set_id_bit(upper, bit);
  Bucket* b = new_bucket(upper, bit);
  old->span = bit;
  // Insert right after the old one.
  routing.buckets.push(b);
  for (size_t i = routing.buckets.count - 1; i > index + 1; --i)
    routing.buckets[i] = routing.buckets[i - 1];
  routing.buckets[index + 1] = b;
  // A refresh pass positioned at or after the new slot moves up by one so it keeps pointing at the
  // same bucket.
  if (routing.refresh_cursor >= 0 && size_t(routing.refresh_cursor) >= index + 1)
    ++routing.refresh_cursor;
  // Order is kept, so in both halves live stays least recently seen first and spares most recently
  // seen first.
  move_upper(old->live, b->live, bit);
  move_upper(old->spare, b->spare, bit);
}

}  // namespace

// ---- The table ----

void routing_set_own_id(const NodeId& own_id) {
  routing.own_id = own_id;
  id_to_wire(own_id, routing.own_wire);
}

void routing_reset(const NodeId& own_id) {
  for (Bucket* b : routing.buckets) {
    free_list(b->live);
    free_list(b->spare);
    pool_put(routing.bucket_pool, b);
  }
  routing.buckets.clear();
  routing.nodes = 0;
  routing.refresh_cursor = -1;
  routing_set_own_id(own_id);
  // With base 0 the first bucket's base is at most any id, which bucket_index relies on.
  routing.buckets.push(new_bucket(NodeId{}, 160));
}

size_t bucket_index(const NodeId& id) {
  // Finds the last bucket whose base is at most id; since the ranges are sorted and cover the
  // space, that bucket holds id, and lo = 0 is the answer when only buckets[0] qualifies.
  size_t lo = 0, hi = routing.buckets.count;  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (compare_ids(routing.buckets[mid]->base, id) <= 0)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

DhtNode* routing_add(const DhtContact& contact, bool heard_directly) {
  if (contact.id.w[4] == routing.own_id.w[4]) return nullptr;
  DhtNode* node = nullptr;
  // Loops because a split changes which bucket holds the contact; after split_bucket the search
  // starts again.
  for (;;) {
    size_t index = bucket_index(contact.id);
    Bucket& b = *routing.buckets[index];
    DhtNode* prev = nullptr;
    node = list_find(b.live, contact, &prev);
    if (node) {
      // A known live contact moves to the tail, the most recently seen end.
      list_unlink(b.live, prev, node);
      list_append(b.live, node);
      break;
    }
    int live = list_count(b.live);
    // Only a full bucket whose range holds our own id splits; span 0 is a single id and cannot
    // split further.
    if (live >= kBucketSize && b.span > 0 && bucket_holds(b, routing.own_id)) {
      split_bucket(index);
      continue;
    }
    // Spares: cut back to eight, and look for the contact among them.
    int kept = 0;
    prev = nullptr;
    for (DhtNode* n = b.spare.head; n;) {
      DhtNode* next = n->next;
      if (kept >= kBucketSpares) {
        list_unlink(b.spare, prev, n);
        free_node(n);
      } else {
        ++kept;
        if (!node && same_contact(n->contact, contact)) {
          node = n;
          list_unlink(b.spare, prev, n);
          list_push_front(b.spare, n);
          // After n moves to the front, the record before next is n itself when n was the head,
          // otherwise still prev.
          if (prev == nullptr) prev = n;  // n was the head and still is
          n = next;
          continue;
        }
        prev = n;
      }
      n = next;
    }
    if (node) break;
    // A new record goes to live when there is room, else to the front of the spares; confirmed
    // starts from heard_directly and fails from 0.
    node = static_cast<DhtNode*>(pool_get(routing.node_pool));
    *node = DhtNode{contact, 0, uint8_t(heard_directly ? 1 : 0), nullptr};
    ++routing.nodes;
    if (live < kBucketSize) {
      list_append(b.live, node);
      b.changed = now;
    } else {
      list_push_front(b.spare, node);
    }
    return node;
  }
  // An existing record that spoke to us directly has its failures cleared and is marked confirmed.
  if (heard_directly) {
    node->fails = 0;
    node->confirmed = 1;
  }
  return node;
}

void routing_failed(const DhtContact& contact) {
  Bucket& b = *routing.buckets[bucket_index(contact.id)];
  DhtNode* prev = nullptr;
  if (DhtNode* n = list_find(b.live, contact, &prev)) {
    ++n->fails;
    if (node_good(*n)) return;
    // A live node that is no longer good is replaced by the most recently seen spare when there is
    // one.
    if (b.spare.head) {
      list_unlink(b.live, prev, n);
      free_node(n);
      DhtNode* s = b.spare.head;
      list_unlink(b.spare, nullptr, s);
      list_append(b.live, s);
      b.changed = now;
    } else if (n->fails >= 1 + 4 * n->confirmed) {
      list_unlink(b.live, prev, n);
      free_node(n);
    }
    return;
  }
  if (DhtNode* n = list_find(b.spare, contact, &prev)) {
    ++n->fails;
    if (node_good(*n)) return;
    // A spare is dropped as soon as it is no longer good.
    list_unlink(b.spare, prev, n);
    free_node(n);
  }
}

namespace {

struct Ranked {
  NodeId distance;
  DhtContact contact;
};

int compare_ranked(const void* a, const void* b) {
  return compare_ids(static_cast<const Ranked*>(a)->distance,
                     static_cast<const Ranked*>(b)->distance);
}

}  // namespace

size_t closest_nodes(const NodeId& target, int want, int questionable, DhtContact* out) {
  if (want <= 0) return 0;
  // Capped at kClosestGather records; gather stops adding once the array is full.
  Ranked found[kClosestGather];
  int count = 0;
  auto gather = [&](const Bucket& b) {
    for (DhtNode* n = b.live.head; n && count < kClosestGather; n = n->next) {
      if (!node_good(*n)) {
        // questionable is one budget shared by all gathered buckets; once spent, nodes that are
        // not good are skipped.
        if (questionable <= 0) continue;
        --questionable;
      }
      found[count++] = Ranked{id_xor(target, n->contact.id), n->contact};
    }
  };
  size_t start = bucket_index(target);
  gather(*routing.buckets[start]);
  // Buckets are visited outward from the target's, one above and one below in turn, until want
  // records are gathered or every bucket has been visited.
  size_t up = start + 1;
  size_t down = start;  // next below is down - 1
  while (count < want && (up < routing.buckets.count || down > 0)) {
    if (up < routing.buckets.count) gather(*routing.buckets[up++]);
    if (down > 0) gather(*routing.buckets[--down]);
  }
  // Orders the gathered records by XOR distance to target through compare_ranked; only the first
  // want are copied out.
  sort_array(found, size_t(count), sizeof(Ranked), compare_ranked);
  int n = count < want ? count : want;
  for (int i = 0; i < n; ++i) out[i] = found[i].contact;
  return size_t(n);
}

NodeId random_id_in(const Bucket& bucket) {
  NodeId id = bucket.base;
  // Keeps the base's bits at or above span and randomizes the rest: for span 40, w[4] is wholly
  // random, then the low 8 bits of w[3].
  uint32_t bits = bucket.span > 160 ? 160 : bucket.span;
  int word = 4;
  for (; bits >= 32; bits -= 32) id.w[word--] = random_u32();
  if (bits > 0) {
    uint32_t mask = (1u << bits) - 1;
    id.w[word] = (id.w[word] & ~mask) | (random_u32() & mask);
  }
  return id;
}

}  // namespace ke
