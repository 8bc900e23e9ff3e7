/*
 * Builds the Peers page's cell texts and column orders from PeerSnapshot rows, and handles its
 * menu's text both ways. It parses a typed "IP:port" and writes the known peers as lines for the
 * clipboard. peer_flags_text feeds both the Flags cell and that column's sort. peer_handle gives
 * the address-and-port key that carries a selection across refreshes.
 */
#include "ui/detail_peers.h"

#include "foundation/format.h"
#include "foundation/text.h"
#include "net/ipv4.h"
#include "ui/detail_text.h"

namespace ke {

namespace {

std::u16string address_text(const PeerSnapshot& p) {
  // A resolved host name wins; otherwise the dotted form of ip.
  if (!p.host.empty()) return u16(p.host);
  char16_t b[kIpv4TextSize];
  return format_ipv4(b, p.ip);
}

int compare_text(const std::u16string& a, const std::u16string& b) {
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

}  // namespace

std::u16string peer_flags_text(const PeerSnapshot& p) {
  std::u16string f;
  if (p.peer_interested)
    f += p.am_choking ? u'u' : u'U';
  else if (!p.am_choking)
    f += u'?';
  if (p.am_interested)
    f += p.peer_choking ? u'd' : u'D';
  else if (!p.peer_choking)
    f += u'X';
  if (p.optimistic) f += u'O';
  if (p.snubbed) f += u'S';
  if (p.incoming || p.from_dht) {
    f += u' ';
    if (p.incoming) f += u'I';
    if (p.from_dht) f += u'D';
  }
  return f;
}

std::u16string peer_cell_text(const PeerSnapshot& p, int column) {
  switch (column) {
    case kPeerIp:
      return address_text(p);
    case kPeerPort:
      return number_text(p.port);
    case kPeerClient:
      return p.client;
    case kPeerFlags:
      return peer_flags_text(p);
    case kPeerPercent:
      return tenths_text(p.have_permille);
    case kPeerRelevance:
      // Zero relevance shows an empty cell rather than "0.0".
      return p.relevance ? tenths_text(p.relevance) : std::u16string();
    case kPeerDownSpeed:
      return speed_or_empty(p.down_rate);
    case kPeerUpSpeed:
      return speed_or_empty(p.up_rate);
    case kPeerReqs:
      if (p.our_requests == 0 && p.its_requests == 0) return {};
      // Empty when neither side has requests outstanding, else ours then theirs, for example "3 |
      // 5".
      return wformat_alloc(u"%d | %d", p.our_requests, p.its_requests);
    case kPeerWaited:
      return number_or_empty(p.waited);
    case kPeerUploaded:
      return size_or_empty(p.uploaded);
    case kPeerDownloaded:
      return size_or_empty(p.downloaded);
    case kPeerHasherr:
      return number_or_empty(p.hashfails);
    case kPeerPeerDl:
      return speed_or_empty(p.peer_rate);
    case kPeerMaxUp:
      return number_or_empty(p.max_up);
    case kPeerMaxDown:
      return number_or_empty(p.max_down);
    case kPeerQueued:
      return number_or_empty(p.queued);
    case kPeerInactive:
      return duration_or_empty(p.inactive);
    case kPeerDebug:
      return wformat_alloc(u"%d|%d  %d", p.debug[0], p.debug[1], p.debug[2]);
    default:
      return {};
  }
}

int compare_peers(const PeerSnapshot& a, const PeerSnapshot& b, int column) {
  switch (column) {
    case kPeerIp:
      // Sorts by the numeric address even when the cell shows a host name.
      return three_way(a.ip, b.ip);
    case kPeerPort:
      return three_way(a.port, b.port);
    case kPeerClient:
      return compare_text(a.client, b.client);
    case kPeerFlags:
      // Sorted by the letters as shown, by building both strings for each comparison.
      return compare_text(peer_flags_text(a), peer_flags_text(b));
    case kPeerPercent:
      return three_way(a.have_permille, b.have_permille);
    case kPeerRelevance:
      return three_way(a.relevance, b.relevance);
    case kPeerDownSpeed:
      return three_way(a.down_rate, b.down_rate);
    case kPeerUpSpeed:
      return three_way(a.up_rate, b.up_rate);
    case kPeerReqs:
      // By total requests in both directions.
      return three_way(a.our_requests + a.its_requests, b.our_requests + b.its_requests);
    case kPeerWaited:
      return three_way(a.waited, b.waited);
    case kPeerUploaded:
      return three_way(a.uploaded, b.uploaded);
    case kPeerDownloaded:
      return three_way(a.downloaded, b.downloaded);
    case kPeerHasherr:
      return three_way(a.hashfails, b.hashfails);
    case kPeerPeerDl:
      return three_way(a.peer_rate, b.peer_rate);
    case kPeerMaxUp:
      return three_way(a.max_up, b.max_up);
    case kPeerMaxDown:
      return three_way(a.max_down, b.max_down);
    case kPeerQueued:
      return three_way(a.queued, b.queued);
    case kPeerInactive:
      return three_way(a.inactive, b.inactive);
    default:
      // Debug and unknown columns compare equal.
      return 0;
  }
}

uint64_t peer_handle(const PeerSnapshot& p) {
  // Address in the bits above 16, port in the low 16, so one value is unique per address and port
  // pair.
  return uint64_t(p.ip) << 16 | p.port;
}

bool parse_peer_address(std::u16string_view text, uint32_t* ip, uint16_t* port) {
  const size_t colon = text.rfind(u':');
  if (colon == std::u16string_view::npos) return false;
  const std::u16string_view digits = text.substr(colon + 1);
  uint32_t value = 0;
  // One to five digits, then range-checked: "6881" passes, while "0" and "99999" fail.
  if (digits.empty() || digits.size() > 5) return false;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + uint32_t(c - u'0');
  }
  if (value == 0 || value > 65535) return false;
  bool valid = false;
  const uint32_t address = parse_ipv4(text.substr(0, colon), &valid);
  // Address 0 is rejected too. *ip and *port are written only on success.
  if (!valid || address == 0) return false;
  *ip = address;
  *port = uint16_t(value);
  return true;
}

std::u16string peer_list_text(const std::vector<std::pair<uint32_t, uint16_t>>& peers) {
  std::u16string text;
  char dotted[kIpv4TextSize];
  for (const auto& [ip, port] : peers)
    text += wformat_alloc(u"%S:%d\r\n", format_ipv4(dotted, ip), port);
  return text;
}

// One entry per PeerColumn in enum order.
const ColumnDef kPeerColumns[kPeerColumnCount] = {
    {435, 130, true},  {439, 50, false}, {427, 120, true}, {432, 50, true},  {438, 50, true},
    {441, 65, false},  {431, 80, true},  {444, 80, true},  {442, 50, true},  {445, 60, false},
    {443, 80, true},   {430, 80, true},  {433, 50, false}, {429, 60, true},  {437, 50, false},
    {436, 50, false},  {440, 50, false}, {434, 55, false}, {428, 55, false},
};

const MenuEntry kPeersMenu[4] = {
    {371, kPeersAddPeer},
    {372, kPeersCopyList},
    {374, kPeersLogTraffic},
    {373, kPeersResolve, 0, kMenuLast, 0},
};

}  // namespace ke
