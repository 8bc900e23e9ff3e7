// The Logger page without Qt: its menu's commands over the peer log mask (which message
// kinds of the peer wire are logged) and the rule that keeps the view at the newest line.
// GUI thread.
#pragma once

#include <cstdint>

#include "ui/list_layout.h"
#include "ui/menu_table.h"

namespace ke {

// Every kind of peer message, of one peer or of all (the Peers page's "log traffic").
inline constexpr uint32_t kPeerLogAll = 0xFFFFFFFFu;
// The three kinds written for every block (requests and pieces both ways): "traffic"
// leaves them out, "verbose" adds them.
extern const uint32_t kPeerLogFrequent;

[[nodiscard]] inline bool peer_traffic_on(uint32_t mask) { return (mask & ~kPeerLogFrequent) != 0; }
[[nodiscard]] inline bool verbose_on(uint32_t mask) {
  return (mask & kPeerLogFrequent) == kPeerLogFrequent;
}
// Off when on; otherwise every kind but the frequent ones (verbose as it was).
[[nodiscard]] uint32_t toggle_peer_traffic(uint32_t mask);
// The frequent kinds off when all are on, else on; the rest unchanged.
[[nodiscard]] uint32_t toggle_verbose(uint32_t mask);

// The logger menu's commands.
enum LoggerCommand : uint16_t {
  kLoggerPeerTraffic = 1,
  kLoggerVerbose,
  kLoggerDumpBuckets,
  kLoggerDumpTracked,
  kLoggerClear,
};

// Condition bits: 0 peer traffic is logged, 1 verbose.
extern const MenuEntry kLoggerMenu[5];
// The page's one column, without a header; it takes the page's width.
extern const ColumnDef kLoggerColumns[1];

// The view follows new lines only when it showed the last line before they came.
[[nodiscard]] inline bool log_view_follows(int last_visible_row, int old_count) {
  return old_count == 0 || last_visible_row >= old_count - 1;
}

}  // namespace ke
