// The IP filter: peers whose IPv4 address lies in a range listed in ipfilter.dat (in the
// settings folder) are neither connected to nor accepted.
//
// The ranges are loaded when the settings are applied (engine lock held) and read by the
// network thread under the same lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/memory.h"

namespace ke {

struct IpRange {
  uint32_t first;
  uint32_t last;
};

// A list of ranges ready for lookups: sorted by first, overlapping and touching ranges
// merged, empty ranges (first above last) dropped.
struct IpRanges {
  Array<IpRange> ranges;
  size_t listed = 0;  // ranges read from the file, before merging
};

// Reads ipfilter.dat text: one range per line, "first - last" optionally followed by an
// access level and a description, which are ignored. Malformed lines are skipped. Appends
// to out->ranges without sorting; returns the number of ranges appended.
size_t ipfilter_parse(std::string_view text, IpRanges* out);
// Sorts and merges out->ranges for ipfilter_lookup.
void ipfilter_prepare(IpRanges* out);
// Bisection over prepared ranges. `steps` (optional) receives the number of probes.
[[nodiscard]] bool ipfilter_lookup(const IpRanges& r, uint32_t address, int* steps = nullptr);

// The process-wide filter.
// Loads settings_path("ipfilter.dat") unless its last-write time (and size) are those of
// the file already loaded. A file that cannot be opened clears a loaded filter. Writes
// "Loaded ipfilter.dat (%d entries)" to the log after each (re)load or clear.
void ipfilter_load();
// Frees the ranges and forgets the file.
void ipfilter_clear();
[[nodiscard]] bool ip_blocked(uint32_t address);
// The loaded ranges (tests, the user interface's count).
[[nodiscard]] const IpRanges& ipfilter_ranges();

// Where log lines go; the logger installs itself at start-up. Until then lines are dropped.
using LogLineSink = void (*)(const char16_t* line);
void set_ipfilter_log(LogLineSink sink);

}  // namespace ke
