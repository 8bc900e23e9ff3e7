/*
 * Gives the text of each column of the tracker page for one SwarmRow, and kSwarmColumns is the
 * matching column table.
 */
#include "ui/detail_tracker.h"

#include "foundation/endian.h"
#include "foundation/format.h"
#include "ui/detail_text.h"

namespace ke {

std::u16string swarm_cell_text(const SwarmRow& row, int column) {
  switch (column) {
    case kSwarmName:
      // Reads the sixteen bytes as four big-endian 32-bit words, each shown as eight hex digits,
      // so bytes 01 02 03 04 print as "01020304".
      return wformat_alloc(u"%.8X %.8X %.8X %.8X", read_be32(&row.info_hash[0]),
                           read_be32(&row.info_hash[4]), read_be32(&row.info_hash[8]),
                           read_be32(&row.info_hash[12]));
    case kSwarmSeeds:
      return number_text(row.seeds);
    case kSwarmPeers:
      return number_text(row.peers);
    case kSwarmAnnounces:
      return number_text(row.announces);
    case kSwarmScrapes:
      return number_text(row.scrapes);
    case kSwarmCompleted:
      return number_text(row.completed);
    // kSwarmStatus has no case, so its cells, like those of unknown columns, are empty.
    default:
      return {};
  }
}

// Seven entries, one per SwarmColumn in enum order: title string number, default width, shown.
const ColumnDef kSwarmColumns[kSwarmColumnCount] = {
    {521, 300, true}, {525, 60, true}, {524, 50, true}, {522, 50, true},
    {519, 70, true},  {523, 60, true}, {520, 70, true},
};

}  // namespace ke
