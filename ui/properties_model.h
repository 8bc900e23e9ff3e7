// The "Torrent Properties" dialog without its widgets: the tracker text with tiers
// separated by empty lines, the number boxes and what OK stores.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/engine_api.h"

namespace ke {

using TierList = std::vector<std::vector<std::u16string>>;

// Each URL followed by "\r\n", one more "\r\n" between tiers.
[[nodiscard]] std::u16string format_tiers(const TierList& tiers);
// Lines split at line feeds (a carriage return before one dropped); blank lines separate
// groups of URLs, URLs are trimmed of blanks and tabs.
[[nodiscard]] TierList parse_tiers(std::u16string_view text);

// What the tracker box showed, to see at OK whether it was edited.
using TextDigest = std::array<uint8_t, 20>;
[[nodiscard]] TextDigest text_digest(std::u16string_view text);

// The dialog's fields as the user sees and types them.
struct PropsForm {
  std::u16string trackers;
  std::u16string up_limit;      // kB/s
  std::u16string down_limit;    // kB/s
  std::u16string upload_slots;  // empty: the default
  std::u16string ratio;         // percent
  int seed_time = 0;            // item of the seeding-time list (kSeedTimes)
  bool own_goals = false;
  bool super_seeding = false;
  bool dht_allowed = false;
  bool dht_enabled = false;  // the box can be changed
};

[[nodiscard]] PropsForm props_form(const TorrentProps& props);

// The fields OK checks, in the dialog's order.
enum class PropsField { kNone, kUpLimit, kDownLimit, kSlots, kRatio };

// Reads the form over `props` (which keeps what the form cannot change). A number box
// holds digits only (blanks around them allowed; empty counts as 0) and no more than its
// field can store; otherwise that box is returned and `props` is left as it was.
// *tiers_edited tells whether the tracker text differs from the one shown (`shown`).
[[nodiscard]] PropsField read_props_form(const PropsForm& form, const TextDigest& shown,
                                         TorrentProps* props, bool* tiers_edited);

}  // namespace ke
