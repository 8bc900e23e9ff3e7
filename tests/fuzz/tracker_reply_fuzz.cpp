// Tracker replies: any bytes are parsed and interpreted, or refused, without faults. A usable
// reply keeps its interval within bounds and never passes the peer cap; the scrape readers
// take the same bytes, and any announce URL yields a scrape URL ending in its separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bencode/bencode.h"
#include "http/tracker_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kOwnId[20] = {'-', 'K', 'E'};
  std::string base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ke::scrape_url_base(text, &base) && base.back() != '?' && base.back() != '&') std::abort();
  ke::BencValue reply;
  if (!ke::bdecode_all(data, size, &reply)) return 0;
  ke::TrackerReply r;
  ke::interpret_tracker_reply(reply, kOwnId, &r);
  if (r.ok && (r.interval < ke::kTrackerMinInterval || r.interval > ke::kTrackerMaxInterval))
    std::abort();
  if (r.peers.size() > ke::kTrackerReplyMaxPeers || (!r.ok && r.status.empty())) std::abort();
  for (const ke::TrackerPeer& p : r.peers) {
    if (p.host.size() > ke::kTrackerMaxHostLength || (p.ip == 0) == p.host.empty()) std::abort();
  }
  ke::ScrapeCounts c;
  (void)ke::scrape_file_count(reply);
  (void)ke::scrape_entry(reply, kOwnId, &c);
  (void)ke::tracker_failure_reason(reply);
  return 0;
}
