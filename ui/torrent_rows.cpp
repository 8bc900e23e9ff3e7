/*
 * Turns engine row copies into what the torrent list shows and sorts: the text of each cell, a
 * per-column order, the state icon and the label lists. Cell texts are views into the row's
 * strings or into a caller's CellBuffer, so a result is valid only while both are.
 * compare_torrent_key gives each column's natural order, and the name order set by order_by_name
 * breaks the remaining ties. collect_labels and common_label feed the label sub-menu of the row
 * commands.
 */
#include "ui/torrent_rows.h"

#include <algorithm>

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "session/torrent.h"

namespace ke {

// Default widths fit the texts in the desktop's usual 9-10 point sans-serif: Done, Status,
// ETA and Added On are wider than on a system with a smaller UI font.
const ColumnDef kTorrentColumns[kTorrentColumnCount] = {
    {387, 200, true},  // Name
    {388, 22, true},   // #
    {393, 60, true},   // Size
    {380, 80, false},  // Completed
    {383, 80, false},  // Downloaded
    {390, 80, false},  // Remaining
    {382, 64, true},   // Done
    {394, 120, true},  // Status
    {391, 60, true},   // Seeds
    {389, 60, true},   // Peers
    {384, 80, true},   // Down speed
    {397, 80, true},   // Up speed
    {385, 70, true},   // ETA
    {396, 80, true},   // Uploaded
    {392, 45, true},   // Ratio
    {379, 45, true},   // Avail. / Availability
    {386, 70, true},   // Label
    {378, 175, true},  // Added On
    {395, 70, false},  // Tracker
    {381, 60, false},  // Debug
};

namespace {

// Ratios from this per-mille value on show as "inf".
constexpr uint64_t kInfiniteRatio = 1000000;

// Formats into the caller's buffer, capped at kCellChars, and returns a view of the characters
// written, so the view dies with the buffer.
std::u16string_view formatted(const char16_t* format, CellBuffer& buffer,
                              std::initializer_list<FormatArg> args) {
  const size_t n = wformat_args_n(buffer, kCellChars, format, args.begin(), args.size());
  return {buffer, n};
}

// Wraps the text a *_text helper wrote from buffer up to the end pointer it returned.
std::u16string_view up_to(char16_t* buffer, const char16_t* end) {
  return {buffer, size_t(end - buffer)};
}

// Three-way result of a < b for plain numbers.
template <class T>
int order(T a, T b) {
  // Uses only operator<, so it serves integers, bools and unsigned sizes alike without any
  // subtraction that could overflow.
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool running(const TorrentRow& r) {
  return (r.state & kStateRunning) != 0;
}

bool complete(const TorrentRow& r) {
  // Progress counts in thousandths, so 1000 or more means every piece is present.
  return r.progress >= 1000;
}

}  // namespace

std::u16string_view tracker_host(std::u16string_view url) {
  // Any scheme goes, not only "http://": the host of an "https://" or "udp://" tracker is
  // just as much the host.
  const size_t scheme = url.find(u"://");
  if (scheme != url.npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find(u'/'));
  return url.substr(0, url.find(u':'));
}

std::u16string_view torrent_cell_text(const TorrentRow& r, int column, CellBuffer& b) {
  switch (column) {
    case kColName:
      return r.name;
    case kColQueue:
      if (r.queue_position > 0) return formatted(u"%d", b, {r.queue_position});
      // Without a queue position, "*" marks a torrent with a goal and anything else shows blank.
      return r.goal ? u"*" : u"";
    case kColSize:
      return up_to(b, size_text(b, true, r.size));
    case kColCompleted:
      return up_to(b, size_text(b, false, r.completed));
    case kColDownloaded:
      return up_to(b, size_text(b, false, r.downloaded));
    case kColRemaining:
      return up_to(b, size_text(b, false, r.remaining));
    case kColDone:
      return formatted(u"%:.1d %%", b, {r.progress});
    case kColStatus:
      return r.status;
    case kColSeeds:
      return formatted(u"%d (%d)", b, {r.seeds, r.swarm_seeds});
    case kColPeers:
      return formatted(u"%d (%d)", b, {r.peers, r.swarm_peers});
    case kColDownSpeed:
      return up_to(b, speed_text(b, r.down_rate));
    case kColUpSpeed:
      return up_to(b, speed_text(b, r.up_rate));
    case kColEta:
      // An ETA of 0 shows as an empty cell rather than a zero duration.
      if (r.eta == 0) return u"";
      return up_to(b, duration_text(b, r.eta));
    case kColUploaded:
      return up_to(b, size_text(b, false, r.uploaded));
    case kColRatio:
      // The ratio is per mille, so kInfiniteRatio is a ratio of 1000 and anything above it shows
      // as "inf".
      if (r.ratio >= kInfiniteRatio) return u"inf";
      return formatted(u"%:.3d", b, {uint32_t(r.ratio)});
    case kColAvailability:
      // A negative availability means unknown and leaves the cell empty.
      if (r.availability < 0) return u"";
      // Availability is 16.16 fixed point: 0x18000 gives the whole part 1 and the fraction 0x8000
      // * 1000 / 65536 = 500 thousandths.
      return formatted(
          u"%d.%.3d", b,
          {uint32_t(r.availability >> 16), uint32_t((r.availability & 0xFFFF) * 1000 / 65536)});
    case kColLabel:
      return r.label;
    case kColAddedOn:
      return up_to(b, date_text(b, r.added_on));
    case kColTracker:
      return tracker_host(r.tracker);
    case kColDebug:
      return formatted(u"%d", b, {r.half_open});
    default:
      return u"";
  }
}

int compare_nocase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold_case(a[i]);
    const char16_t y = fold_case(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With one text a prefix of the other, the shorter text comes first.
  return order(a.size(), b.size());
}

int compare_torrent_key(const TorrentRow& a, const TorrentRow& b, int column) {
  switch (column) {
    case kColQueue:
      // -1 (complete) compares as the largest number, so it comes last.
      if (int c = order(uint32_t(a.queue_position), uint32_t(b.queue_position))) return c;
      // Between equal positions, a torrent with a goal comes first, then a running one.
      if (int c = order(b.goal, a.goal)) return c;
      return order(running(b), running(a));
    case kColSize:
      // Most columns list the larger value first: b is compared with a.
      return order(b.size, a.size);
    case kColCompleted:
      return order(b.completed, a.completed);
    case kColDownloaded:
      return order(b.downloaded, a.downloaded);
    case kColRemaining:
      return order(b.remaining, a.remaining);
    case kColUploaded:
      return order(b.uploaded, a.uploaded);
    case kColDone:
      return order(b.progress, a.progress);
    case kColStatus:
      return compare_nocase(b.status, a.status);
    case kColLabel:
      return compare_nocase(b.label, a.label);
    case kColTracker:
      return compare_nocase(tracker_host(b.tracker), tracker_host(a.tracker));
    case kColSeeds:
      return order(b.seeds, a.seeds);
    case kColPeers:
      return order(b.peers, a.peers);
    case kColDownSpeed:
      return order(b.down_rate, a.down_rate);
    case kColUpSpeed:
      return order(b.up_rate, a.up_rate);
    case kColEta:
      // ETA and Added On are compared a against b, so the smaller value comes first.
      return order(a.eta, b.eta);
    case kColRatio:
      return order(b.ratio, a.ratio);
    case kColAvailability:
      return order(b.availability, a.availability);
    case kColAddedOn:
      return order(a.added_on, b.added_on);
    default:  // Name and Debug: the final name comparison decides
      return 0;
  }
}

void order_by_name(std::vector<TorrentRow>& rows) {
  // The sort is stable, so rows whose names differ only in case keep the engine's order.
  std::stable_sort(rows.begin(), rows.end(), [](const TorrentRow& a, const TorrentRow& b) {
    return compare_nocase(a.name, b.name) < 0;
  });
}

int torrent_state_icon(const TorrentRow& r) {
  const bool done = complete(r);
  // Error outranks checking and checking outranks running, so a torrent with several state bits
  // shows the first of these.
  if (r.state & kStateError) return kIconError;
  // A checking torrent shares the stopped icon, whether or not it runs.
  if (r.state & kStateChecking) return kIconStoppedOrChecking;
  if (running(r)) {
    if (r.state & kStatePaused) return kIconPaused;
    if (r.tracker_trouble) return done ? kIconSeedingTrouble : kIconDownloadingTrouble;
    return done ? kIconSeeding : kIconDownloading;
  }
  if (r.state & kStateQueued) return done ? kIconQueuedSeed : kIconQueued;
  return done ? kIconFinished : kIconStoppedOrChecking;
}

namespace {

void sort_nocase(std::vector<std::u16string>::iterator first,
                 std::vector<std::u16string>::iterator last) {
  std::stable_sort(first, last, [](const std::u16string& a, const std::u16string& b) {
    return compare_nocase(a, b) < 0;
  });
}

bool holds(const std::vector<std::u16string>& labels, std::u16string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

std::vector<std::u16string> collect_labels(std::u16string_view persistent,
                                           const std::vector<TorrentRow>& rows) {
  std::vector<std::u16string> labels;
  while (!persistent.empty()) {
    const size_t bar = persistent.find(u'|');
    const std::u16string_view item = persistent.substr(0, bar);
    // Empty items from "||" or a trailing bar are skipped, and repeats are dropped: "b||a|b"
    // yields b and a, sorted to a and b.
    if (!item.empty() && !holds(labels, item)) labels.emplace_back(item);
    // Without a further bar the rest is consumed and the loop ends.
    persistent.remove_prefix(bar == persistent.npos ? persistent.size() : bar + 1);
  }
  sort_nocase(labels.begin(), labels.end());
  // The separator comes only after persistent labels, so a list with none starts directly with the
  // row labels.
  if (!labels.empty()) labels.emplace_back();
  // Row labels are appended from here on and sorted apart from the persistent ones.
  const size_t others = labels.size();
  for (const TorrentRow& r : rows)
    if (!r.label.empty() && !holds(labels, r.label)) labels.push_back(r.label);
  sort_nocase(labels.begin() + ptrdiff_t(others), labels.end());
  return labels;
}

std::u16string common_label(const std::vector<const TorrentRow*>& selection) {
  const std::u16string* common = nullptr;
  for (const TorrentRow* r : selection) {
    // Unlabelled rows neither set nor break the common label: a selection of "x", none and "x"
    // gives "x".
    if (r->label.empty()) continue;
    if (common && *common != r->label) return {};
    // Keeps a pointer into the selected row, and the label is copied only on return.
    common = &r->label;
  }
  return common ? *common : std::u16string();
}

}  // namespace ke
