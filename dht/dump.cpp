// The two dumps the logger's menu offers: the routing table with the traffic counters, and
// the peer store.
#include "dht/krpc.h"
#include "dht/peer_store.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "net/ipv4.h"

namespace ke {

namespace {

// 40 hexadecimal digits; the result lives in a caller's buffer of 41 chars.
const char* id_text(const NodeId& id, char* out) {
  // Each of the five 32-bit words gives 8 upper-case hex digits, so 40 chars plus the terminator
  // fill the 41-char buffer.
  format_into(out, "%.8X%.8X%.8X%.8X%.8X", id.w[0], id.w[1], id.w[2], id.w[3], id.w[4]);
  return out;
}

}  // namespace

// Logs each bucket's base id and, under it, each live node with its address, fail count and
// confirmed flag. `listed` counts those nodes across all buckets.
void dht_dump_buckets() {
  char own[41], text[41], ip[kIpv4TextSize];
  log_narrow("Num buckets: %d. My DHT ID: %s", int(routing.buckets.count),
             id_text(routing.own_id, own));
  int listed = 0;
  for (size_t i = 0; i < routing.buckets.count; ++i) {
    const Bucket& b = *routing.buckets[i];
    log_narrow("Bucket %d: %s", int(i), id_text(b.base, text));
    for (const DhtNode* n = b.live.head; n; n = n->next, ++listed) {
      log_narrow("  %s %15s:%-5d fail:%d seen:%d", id_text(n->contact.id, text),
                 format_ipv4(ip, n->contact.ip), n->contact.port, n->fails, n->confirmed);
    }
  }
  log_narrow("Total peers: %d", listed);
  const DhtStats& s = krpc.stats;
  // Received datagrams that were neither answered queries nor accepted answers count as invalid.
  // Example: 10 received, 4 answered and 3 accepted give 3, which covers dropped queries,
  // unmatched answers and errors.
  uint64_t bad = s.received.count - s.queries_answered.count - s.answers_accepted.count;
  uint64_t bad_bytes = s.received.bytes - s.queries_answered.bytes - s.answers_accepted.bytes;
  log_narrow("Recieved: %Ld requests (%Ld bytes), %Ld replies (%Ld bytes), %Ld invalid (%Ld bytes)",
             s.queries_answered.count, s.queries_answered.bytes, s.answers_accepted.count,
             s.answers_accepted.bytes, bad, bad_bytes);
  // Queries sent are all datagrams sent less the answers sent.
  log_narrow("Sent: %Ld requests (%Ld bytes), %Ld replies (%Ld bytes)",
             s.sent.count - s.answers_sent.count, s.sent.bytes - s.answers_sent.bytes,
             s.answers_sent.count, s.answers_sent.bytes);
}

// Lists each tracked torrent's index, info hash and number of stored peers.
void dht_dump_tracked() {
  char text[41];
  log_narrow("List of tracked torrents:");
  for (size_t i = 0; i < tracked.torrents.count; ++i) {
    const TrackedTorrent& t = *tracked.torrents[i];
    log_narrow("%d: %s: %d peers", int(i), id_text(t.info_hash, text), int(t.peers.count));
  }
}

}  // namespace ke
