/*
 * Turns a parsed announce reply into a TrackerReply, reads one torrent's counts from a scrape
 * reply, and builds the announce URL and the scrape URL. interpret_tracker_reply clears its
 * output, refuses anything but a dictionary or a reply with a failure reason, then takes peers
 * from a list of dictionaries (take_listed_peer) or from a compact string (take_compact_peers).
 * Both paths stop at kTrackerReplyMaxPeers. No state is shared; each function works only on its
 * arguments.
 */
#include "http/tracker_reply.h"

#include <algorithm>
#include <cstring>

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "net/ipv4.h"

namespace ke {

namespace {

constexpr int kUiFailure = 10;         // "Failure: %s"
constexpr int kUiPeersBadLength = 12;  // "Peers field is of invalid length"
constexpr int kUiNoPeersField = 13;    // "Tracker reply has no peers field"

// An absent or zero interval becomes 60 and 7200 becomes 3600, so a tracker cannot make us
// announce more often than once a minute or less than once an hour.
uint32_t clamp_interval(int64_t seconds) {
  return uint32_t(std::clamp<int64_t>(seconds, kTrackerMinInterval, kTrackerMaxInterval));
}

// A count from a reply: negative values count as 0, huge ones as the largest we keep.
uint32_t count_of(const BencValue* dict, std::string_view key) {
  return uint32_t(std::clamp<int64_t>(dict_get_int64(dict, key, 0), 0, UINT32_MAX));
}

// One element of a list-form "peers": a dictionary with a string "ip".
void take_listed_peer(const BencValue* entry, const uint8_t own_id[20], TrackerReply* out) {
  const BencValue* ip = dict_find(entry, "ip");
  // An entry is dropped when its "ip" is missing, not a string, empty or longer than a host name
  // may be.
  if (!ip || !ip->is_string() || ip->count == 0 || ip->count > kTrackerMaxHostLength) return;
  const char* id = dict_get_string_of_len(entry, "peer id", 20);
  // The id check runs only when both the entry's id and own_id are present.
  if (id && own_id && std::memcmp(id, own_id, 20) == 0) return;
  const int64_t port = dict_get_int64(entry, "port", 0);
  // An absent port reads as 0 and the entry is kept; only values outside 0..65535 drop it.
  if (port < 0 || port > 65535) return;
  TrackerPeer p;
  p.port = uint16_t(port);
  bool valid = false;
  // Text that parses as IPv4 becomes the address; anything else is kept as a host name to resolve
  // later. A name holding a NUL byte is dropped, and so is the address 0.
  const uint32_t address = parse_ipv4(ip->view(), &valid);
  if (valid) {
    if (address == 0) return;  // nobody to connect to
    p.ip = address;
  } else {
    if (ip->view().find('\0') != std::string_view::npos) return;
    p.host.assign(ip->view());
  }
  if (id) {
    p.has_id = true;
    std::memcpy(p.peer_id.data(), id, 20);
  }
  out->peers.push_back(std::move(p));
}

void take_compact_peers(std::string_view bytes, TrackerReply* out) {
  // The remainder of a length that is not a multiple of 6 is ignored here; the caller has already
  // refused such lengths. For example, 12 bytes give 2 peers.
  const size_t n = std::min(bytes.size() / kCompactPeerBytes, kTrackerReplyMaxPeers);
  out->peers.reserve(n);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < n; ++i, b += kCompactPeerBytes) {
    TrackerPeer p = read_compact_peer(b);
    // Entries with address 0 are skipped, so fewer than n peers may be kept.
    if (p.ip != 0) out->peers.push_back(std::move(p));
  }
}

}  // namespace

std::u16string tracker_failure_reason(const BencValue& reply) {
  const BencValue* reason = dict_find(&reply, "failure reason");
  if (!reason || !reason->is_string()) return {};
  const std::string_view bytes = reason->view().substr(0, kTrackerMaxReasonBytes);
  return decode_text(0, bytes.data(), ptrdiff_t(bytes.size()));
}

void interpret_tracker_reply(const BencValue& reply, const uint8_t own_id[20], TrackerReply* out) {
  *out = TrackerReply{};
  if (!reply.is_dict()) {
    out->status = u"Tracker reply in bad format";
    return;
  }
  const BencValue* reason = dict_find(&reply, "failure reason");
  // The failure reason is checked before the peers, so a reply that has both is refused.
  if (reason && reason->is_string()) {
    out->status = wformat_alloc(ui_text(kUiFailure), tracker_failure_reason(reply));
    return;
  }
  // The default -1 tells "complete" being absent apart from a count of 0.
  out->complete = dict_get_int64(&reply, "complete", -1);
  out->incomplete = dict_get_int64(&reply, "incomplete", 0);
  out->interval = clamp_interval(dict_get_int64(&reply, "interval", 0));
  const BencValue* peers = dict_find(&reply, "peers");
  if (peers && peers->is_list()) {
    // Entries that are not dictionaries are skipped. ok is set even when no entry survives.
    for (size_t i = 0; i < peers->count && out->peers.size() < kTrackerReplyMaxPeers; ++i) {
      const BencValue* entry = list_get_dict(peers, i);
      if (entry) take_listed_peer(entry, own_id, out);
    }
    out->ok = true;
  } else if (peers && peers->is_string()) {
    // For example, a 13-byte string is refused here, while an empty one is accepted with no peers.
    if (peers->count % kCompactPeerBytes != 0) {
      out->status = ui_text(kUiPeersBadLength);
      return;
    }
    take_compact_peers(peers->view(), out);
    out->ok = true;
  } else {
    out->status = ui_text(kUiNoPeersField);
  }
}

size_t scrape_file_count(const BencValue& reply) {
  const BencValue* files = dict_get_dict(&reply, "files");
  return files ? files->count : 0;
}

bool scrape_entry(const BencValue& reply, const uint8_t info_hash[20], ScrapeCounts* out) {
  const BencValue* files = dict_get_dict(&reply, "files");
  if (!files) return false;
  for (size_t i = 0; i < files->count; ++i) {
    const BencEntry& e = files->entries[i];
    // Keys are compared as the raw 20-byte hash. The first match decides, and a value that is not
    // a dictionary gives false.
    if (e.key_length != 20 || std::memcmp(e.key, info_hash, 20) != 0) continue;
    if (!e.value.is_dict()) return false;
    out->complete = count_of(&e.value, "complete");
    out->incomplete = count_of(&e.value, "incomplete");
    out->downloaded = count_of(&e.value, "downloaded");
    return true;
  }
  return false;
}

bool scrape_url_base(std::string_view url, std::string* out) {
  // The path's last element: after the last '/' before the query.
  const size_t query = url.find('?');
  const size_t slash = url.substr(0, query).rfind('/');
  constexpr std::string_view kAnnounce = "announce";
  // "http://" holds two slashes: a '/' inside the scheme is no path.
  if (slash == std::string_view::npos || slash < url.find("//") + 2) return false;
  const std::string_view tail = url.substr(slash + 1);
  if (!starts_nocase(tail, kAnnounce)) return false;
  const std::string_view rest = tail.substr(kAnnounce.size());
  // A path ending in "/announce?k=v" gives "/scrape?k=v&", and one ending in "/announce" gives
  // "/scrape?".
  out->assign(url.substr(0, slash));
  out->append("/scrape");
  out->append(rest);
  out->push_back(rest.find('?') != std::string_view::npos ? '&' : '?');
  return true;
}

const char* announce_event_text(uint8_t event) {
  switch (event) {
    case 1:
      return "&event=started";
    case 2:
      return "&event=completed";
    case 3:
      return "&event=stopped";
    default:
      return "";
  }
}

std::string announce_url(std::string_view tracker_url, const AnnounceParams& p) {
  constexpr uint8_t kStopped = 3;
  constexpr int kNumWant = 200;
  // The buffer holds "&ip=" plus dotted text. It stays empty when ip is 0, so the final %s adds
  // nothing.
  char ip_param[8 + kIpv4TextSize] = "";
  if (p.ip != 0) {
    char dotted[kIpv4TextSize];
    format_into(ip_param, "&ip=%s", format_ipv4(dotted, p.ip));
  }
  std::string url(tracker_url);
  // The query joins with '&' when the tracker URL already carries one.
  url.push_back(tracker_url.find('?') != std::string_view::npos ? '&' : '?');
  url.append(format_temp(
      "info_hash=%.20U&peer_id=%.20U&port=%d&uploaded=%Ld&downloaded=%Ld&left=%Ld&key=%.8X%s"
      "&numwant=%d&compact=1&no_peer_id=1%s",
      p.info_hash, p.peer_id, int(p.port), p.uploaded, p.downloaded, p.left, p.key,
      announce_event_text(p.event), p.event == kStopped ? 0 : kNumWant, ip_param));
  return url;
}

}  // namespace ke
