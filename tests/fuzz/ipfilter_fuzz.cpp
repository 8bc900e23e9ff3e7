// ipfilter.dat text and dotted-quad addresses from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/ipfilter.h"
#include "net/ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // A parsed address formats back to a text that parses to the same number.
  bool valid = false;
  uint32_t a = ke::parse_ipv4(text.substr(0, 64), &valid);
  if (valid) {
    char buffer[ke::kIpv4TextSize];
    bool again = false;
    if (ke::parse_ipv4(ke::format_ipv4(buffer, a), &again) != a || !again) std::abort();
  } else if (a != ke::kIpv4Invalid) {
    std::abort();
  }

  ke::IpRanges r;
  size_t n = ke::ipfilter_parse(text, &r);
  if (n != r.ranges.count || n > size / 8 + 1) std::abort();
  ke::IpRanges merged;
  for (const ke::IpRange& range : r.ranges) merged.ranges.push(range);
  ke::ipfilter_prepare(&merged);
  // Prepared ranges are sorted, disjoint and non-empty, and block exactly what the listed
  // ranges cover.
  for (size_t i = 0; i < merged.ranges.count; ++i) {
    const ke::IpRange& x = merged.ranges[i];
    if (x.first > x.last) std::abort();
    if (i > 0 && merged.ranges[i - 1].last >= x.first) std::abort();
  }
  for (const ke::IpRange& range : r.ranges) {
    for (uint32_t probe : {range.first, range.last, range.first - 1, range.last + 1}) {
      bool listed = false;
      for (const ke::IpRange& y : r.ranges) listed = listed || (y.first <= probe && probe <= y.last);
      if (ke::ipfilter_lookup(merged, probe) != listed) std::abort();
    }
  }
  return 0;
}
