// The embedded tracker's page without Qt: one row per swarm it knows (SwarmRow,
// session/engine_api.h). The list is not sortable. GUI thread.
#pragma once

#include <string>

#include "session/engine_api.h"
#include "ui/list_layout.h"

namespace ke {

enum SwarmColumn : int {
  kSwarmName,  // the first sixteen bytes of the info-hash
  kSwarmStatus,
  kSwarmSeeds,
  kSwarmPeers,
  kSwarmAnnounces,
  kSwarmScrapes,
  kSwarmCompleted,
  kSwarmColumnCount
};

[[nodiscard]] std::u16string swarm_cell_text(const SwarmRow& row, int column);

extern const ColumnDef kSwarmColumns[kSwarmColumnCount];

}  // namespace ke
