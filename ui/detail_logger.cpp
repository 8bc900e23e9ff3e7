/*
 * Defines the Logger page's mask toggles, menu and single column. The two toggles split the mask
 * into the frequent per-block kinds and all others.
 */
#include "ui/detail_logger.h"

#include "peer/peer_connection.h"

namespace ke {

const uint32_t kPeerLogFrequent = kLogRequesting | kLogSendPiece | kLogGotPiece;

uint32_t toggle_peer_traffic(uint32_t mask) {
  // Turning traffic on sets every non-frequent bit while keeping the frequent bits as they were.
  return peer_traffic_on(mask) ? 0 : (mask | ~kPeerLogFrequent);
}

uint32_t toggle_verbose(uint32_t mask) {
  return verbose_on(mask) ? mask & ~kPeerLogFrequent : mask | kPeerLogFrequent;
}

const MenuEntry kLoggerMenu[5] = {
    {282, kLoggerPeerTraffic, 0, 0, 0},
    {283, kLoggerVerbose, 0, 0, 1},
    {279, kLoggerDumpBuckets, 0, kMenuSeparator},
    {280, kLoggerDumpTracked},
    {278, kLoggerClear, 0, kMenuSeparator | kMenuLast},
};

const ColumnDef kLoggerColumns[1] = {{0, 400, true}};

}  // namespace ke
