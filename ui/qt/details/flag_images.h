// The country flags of the Peers page, by flag index (peer/client_id.h). A flags.bmp in
// the settings folder replaces ours: 16-pixel images side by side in the order of the flag
// list (the order flags.conf gives, when it gives one), magenta transparent. GUI thread.
#pragma once

#include <QIcon>

#include "session/engine_api.h"

namespace ke {

// The flag's picture; a null icon for -1 or an index without one.
[[nodiscard]] QIcon flag_icon(int index);
// What the Peers page shows in front of a peer's address: its flag while addresses are
// resolved (resolve_peerips), else nothing.
[[nodiscard]] QIcon peer_flag_icon(const PeerSnapshot& peer);

}  // namespace ke
