#include "net/ipfilter.h"

#include <string>

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/ui_strings.h"
#include "net/ipv4.h"
#include "platform/fs.h"

namespace ke {
namespace {

constexpr int kUiLoadedIpFilter = 274;

bool is_address_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The run of digits and dots starting at pos.
std::string_view address_run(std::string_view line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && is_address_char(line[end])) ++end;
  return line.substr(pos, end - pos);
}

int compare_ranges(const void* a, const void* b) {
  const auto& x = *static_cast<const IpRange*>(a);
  const auto& y = *static_cast<const IpRange*>(b);
  if (x.first != y.first) return x.first < y.first ? -1 : 1;
  if (x.last != y.last) return x.last < y.last ? -1 : 1;
  return 0;
}

struct Filter {
  IpRanges ranges;
  int64_t time = 0;  // last-write time of the loaded file, 0 when none is loaded
  uint64_t size = 0;
  LogLineSink log = nullptr;
};

Filter& filter() {
  static Filter f;
  return f;
}

void log_count(size_t count) {
  if (LogLineSink sink = filter().log) sink(wformat_temp(ui_text(kUiLoadedIpFilter), int(count)));
}

void reset(Filter& f) {
  f.ranges.ranges = Array<IpRange>();
  f.ranges.listed = 0;
  f.time = 0;
  f.size = 0;
}

}  // namespace

size_t ipfilter_parse(std::string_view text, IpRanges* out) {
  size_t added = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    std::string_view first_text = address_run(line, 0);
    if (first_text.size() >= line.size()) continue;  // nothing after the first address
    bool ok = false;
    uint32_t first = parse_ipv4(first_text, &ok);
    if (!ok) continue;
    size_t pos = first_text.size() + 1;  // the separator character itself
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '-')) {
      ++pos;
    }
    uint32_t last = parse_ipv4(address_run(line, pos), &ok);
    if (!ok) continue;
    out->ranges.push({first, last});
    ++added;
  }
  out->listed += added;
  return added;
}

void ipfilter_prepare(IpRanges* out) {
  Array<IpRange>& a = out->ranges;
  sort_array(a.items, a.count, sizeof(IpRange), compare_ranges);
  // Merge so that one bisection finds every range that covers an address: with sorted but
  // overlapping ranges, the range that starts last below an address may end before it while
  // an earlier, longer one still covers it.
  size_t kept = 0;
  for (size_t i = 0; i < a.count; ++i) {
    IpRange r = a[i];
    if (r.first > r.last) continue;
    if (kept > 0 && (a[kept - 1].last == 0xFFFFFFFFu || r.first <= a[kept - 1].last + 1)) {
      if (r.last > a[kept - 1].last) a[kept - 1].last = r.last;
      continue;
    }
    a[kept++] = r;
  }
  a.count = kept;
}

bool ipfilter_lookup(const IpRanges& r, uint32_t address, int* steps) {
  // The last range whose first address is not above the address.
  size_t lo = 0, hi = r.ranges.count;
  int probes = 0;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    ++probes;
    if (r.ranges[mid].first <= address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (steps) *steps = probes;
  return lo > 0 && r.ranges[lo - 1].last >= address;
}

void ipfilter_load() {
  Filter& f = filter();
  const char16_t* path = settings_path(u"ipfilter.dat");
  FileHandle h = open_file(path, kModeReadWhole);
  if (h == kInvalidFile) {
    if (f.ranges.ranges.count || f.time) {
      reset(f);
      log_count(0);
    }
    return;
  }
  FsStat st;
  if (fs_fstat(h, &st) != 0 || (f.time != 0 && st.mtime == f.time && st.size == f.size)) {
    close_file(h);
    return;
  }
  reset(f);
  std::string text(size_t(st.size), '\0');
  int rc = text.empty() ? 0 : file_read(h, text.data(), text.size());
  close_file(h);
  if (rc != 0) {
    log_count(0);
    return;
  }
  f.time = st.mtime;
  f.size = st.size;
  ipfilter_parse(text, &f.ranges);
  ipfilter_prepare(&f.ranges);
  log_count(f.ranges.listed);
}

void ipfilter_clear() { reset(filter()); }

bool ip_blocked(uint32_t address) { return ipfilter_lookup(filter().ranges, address); }

const IpRanges& ipfilter_ranges() { return filter().ranges; }

void set_ipfilter_log(LogLineSink sink) { filter().log = sink; }

}  // namespace ke
