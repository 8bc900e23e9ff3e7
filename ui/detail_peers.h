// The Peers page without Qt: the text of every cell of a connection's row, the order of
// each column, the flags letters, and what the page's menu reads and writes (an address
// typed by the user, the peer list put on the clipboard, the peer log of one peer).
//
// Rows are the engine's copies (PeerSnapshot, session/engine_api.h). GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/engine_api.h"
#include "ui/list_layout.h"
#include "ui/menu_table.h"

namespace ke {

enum PeerColumn : int {
  kPeerIp,
  kPeerPort,
  kPeerClient,
  kPeerFlags,
  kPeerPercent,
  kPeerRelevance,
  kPeerDownSpeed,
  kPeerUpSpeed,
  kPeerReqs,
  kPeerWaited,
  kPeerUploaded,
  kPeerDownloaded,
  kPeerHasherr,
  kPeerPeerDl,
  kPeerMaxUp,
  kPeerMaxDown,
  kPeerQueued,
  kPeerInactive,
  kPeerDebug,
  kPeerColumnCount
};

// The choke and interest letters, then a blank and "I" (incoming) and/or "D" (from the
// DHT) when either holds.
[[nodiscard]] std::u16string peer_flags_text(const PeerSnapshot& p);
[[nodiscard]] std::u16string peer_cell_text(const PeerSnapshot& p, int column);
// The order of one column, without its reverse flag.
[[nodiscard]] int compare_peers(const PeerSnapshot& a, const PeerSnapshot& b, int column);
// What keeps a row selected from one refresh to the next: address and port.
[[nodiscard]] uint64_t peer_handle(const PeerSnapshot& p);

// "IP:port" as the user types it: the text after the last colon is the port (1-65535), the
// text before it a dotted address. False for anything else.
[[nodiscard]] bool parse_peer_address(std::u16string_view text, uint32_t* ip, uint16_t* port);
// "%S:%d\r\n" for every known peer (address in host order, port).
[[nodiscard]] std::u16string peer_list_text(
    const std::vector<std::pair<uint32_t, uint16_t>>& peers);

// The columns: title, width, shown by default.
extern const ColumnDef kPeerColumns[kPeerColumnCount];

// The page's menu (shown only while a torrent is shown). Condition bit 0: resolve_peerips.
enum PeerCommand : uint16_t {
  kPeersAddPeer = 1,
  kPeersCopyList,
  kPeersLogTraffic,
  kPeersResolve,
};
extern const MenuEntry kPeersMenu[4];

}  // namespace ke
