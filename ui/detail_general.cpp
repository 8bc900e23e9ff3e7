/*
 * Turns the engine's GeneralSnapshot into the General page's texts, lays those fields out in three
 * sections, and builds the two piece bars. general_texts fills every field through small
 * formatters. general_places needs each label's measured width. have_colours or
 * availability_colours give one colour per piece, and resample_bar (cached by BarCache) shrinks or
 * stretches them to pixels.
 */
#include "ui/detail_general.h"

#include <algorithm>

#include "foundation/endian.h"
#include "foundation/format.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "ui/detail_text.h"

namespace ke {

const int kGeneralLabels[kGeneralFieldCount] = {
    233, 234, 235, 236,  // Time Elapsed, Downloaded, Uploaded, Seeds
    237, 238, 239, 240,  // Remaining, Download Speed, Upload Speed, Peers
    241, 242, 243, 244,  // Share Ratio, Down Limit, Up Limit, Wasted
    247, 248, 249, 254,  // Tracker URL, Tracker Status, Update In, DHT Status
    245, 251, 246, 253, 252, 250,  // Save As, Total Size, Pieces, Created On, Hash, Comment
};
const int kGeneralHeadings[3] = {256, 255, 227};
const MenuEntry kGeneralMenu[1] = {{214, kGeneralCopy, 0, kMenuLast}};

namespace {

constexpr int kTextPeersOf = 258;  // "%d of %d connected (%d in swarm)"
constexpr int kTextUpdating = 257;
constexpr int kTextDone = 225;   // " done)"
constexpr int kTextTotal = 232;  // " total)"
constexpr int kTextAnnounceIn = 216;
constexpr int kTextAnnouncing = 217;
constexpr int kTextDisabled = 218;
constexpr int kTextGotPeers = 219;
constexpr int kTextInactive = 220;
constexpr int kTextMinute = 221;
constexpr int kTextMinutes = 222;
constexpr int kTextNotAllowed = 223;
constexpr int kTextWaiting = 224;

std::u16string limit_str(uint32_t limit) {
  // A zero limit shows an empty cell rather than a speed.
  return limit ? speed_cell(limit) : std::u16string();
}

std::u16string peers_of(uint32_t connected, uint32_t known, uint32_t swarm) {
  return wformat_alloc(ui_text(kTextPeersOf), connected, known, swarm);
}

std::u16string update_in(const GeneralSnapshot& s) {
  if (!s.running || !s.has_tracker) return {};
  if (s.tracker_seconds == 0) return ui_text(kTextUpdating);
  // Seconds to minutes:seconds, for example 125 gives "2:05".
  return wformat_alloc(u"%d:%.2d", s.tracker_seconds / 60, s.tracker_seconds % 60);
}

std::u16string total_size(const GeneralSnapshot& s) {
  // Leads with the bytes actually wanted (total minus skipped), then what is done. The full total
  // is added only when something is skipped.
  std::u16string text = size_cell(s.total_size - s.skipped_bytes, false);
  text += u"  (" + size_cell(s.done_bytes, false) + ui_text(kTextDone);
  if (s.skipped_bytes) text += u"  (" + size_cell(s.total_size, false) + ui_text(kTextTotal);
  return text;
}

std::u16string hash_text(const std::array<uint8_t, 20>& h) {
  // The 20 hash bytes as five big-endian 32-bit words in hex, blank-separated; general_copy_text
  // strips the blanks again.
  return wformat_alloc(u"%.8X %.8X %.8X %.8X %.8X", read_be32(&h[0]), read_be32(&h[4]),
                       read_be32(&h[8]), read_be32(&h[12]), read_be32(&h[16]));
}

std::u16string date_str(uint32_t unix_seconds) {
  if (unix_seconds == 0) return {};  // the metainfo gave no date
  char16_t b[64];
  date_text(b, unix_seconds);
  return b;
}

uint32_t channel(uint32_t c, int shift) {
  return (c >> shift) & 0xFF;
}

uint32_t blend(uint32_t light, uint32_t dark, uint32_t t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    out |= ((channel(dark, shift) * t + channel(light, shift) * (256 - t)) / 256) << shift;
  return out;
}

}  // namespace

std::u16string share_ratio_text(uint64_t uploaded, uint64_t downloaded) {
  // The ratio is kept in thousandths. For example, 3 up and 2 down gives 1500, and anything at or
  // above 1000.000 shows "inf".
  if (downloaded == 0) return u"inf";
  const uint64_t ratio = uploaded * 1000 / downloaded;
  if (ratio >= 1000000) return u"inf";
  return wformat_alloc(u"%:.3d", uint32_t(ratio));
}

std::u16string dht_status_text(DhtLine line, uint32_t countdown, uint32_t peers) {
  std::u16string text;
  switch (line) {
    case DhtLine::kOff:
      // Off, NotAllowed and Disabled return before the peer count is appended.
      return text;
    case DhtLine::kNotAllowed:
      return ui_text(kTextNotAllowed);
    case DhtLine::kDisabled:
      return ui_text(kTextDisabled);
    case DhtLine::kInactive:
      text = ui_text(kTextInactive);
      break;
    case DhtLine::kAnnouncing:
      text = ui_text(kTextAnnouncing);
      break;
    case DhtLine::kCountdown:
      if (countdown == 0) {
        text = ui_text(kTextWaiting);
      } else {
        // Rounds to the nearest minute: 89 s gives 1 (singular word) and 90 s gives 2.
        const uint32_t minutes = (countdown + 30) / 60;
        text = wformat_alloc(ui_text(kTextAnnounceIn), minutes,
                             ui_text(minutes == 1 ? kTextMinute : kTextMinutes));
      }
      break;
  }
  if (peers) text += wformat_alloc(ui_text(kTextGotPeers), peers);
  return text;
}

GeneralTexts general_texts(const GeneralSnapshot& s) {
  GeneralTexts t;
  t[kGenElapsed] = duration_cell(s.runtime);
  t[kGenDownloaded] = size_cell(s.downloaded, true);
  t[kGenUploaded] = size_cell(s.uploaded, true);
  t[kGenSeeds] = peers_of(s.peers.connected_seeds, s.peers.known_seeds, s.peers.scrape_seeds);
  // An ETA of 0 leaves Remaining empty. A negative one is passed on as the largest duration.
  if (s.eta != 0) t[kGenRemaining] = duration_cell(s.eta < 0 ? UINT64_MAX : uint64_t(s.eta));
  t[kGenDownSpeed] = speed_cell(s.down_rate);
  t[kGenUpSpeed] = speed_cell(s.up_rate);
  t[kGenPeers] = peers_of(s.peers.connected_peers, s.peers.known_peers, s.peers.scrape_leechers);
  t[kGenRatio] = share_ratio_text(s.uploaded, s.downloaded);
  t[kGenDownLimit] = limit_str(s.down_limit);
  t[kGenUpLimit] = limit_str(s.up_limit);
  t[kGenWasted] = wformat_alloc(u"%s (%d hashfails)", size_cell(s.wasted, false), s.hashfails);
  t[kGenTrackerUrl] = s.tracker_url;
  t[kGenTrackerStatus] = s.tracker_status;
  t[kGenUpdateIn] = update_in(s);
  t[kGenDhtStatus] = dht_status_text(s.dht, s.dht_countdown, s.dht_peers);
  t[kGenSaveAs] = s.save_as;
  t[kGenTotalSize] = total_size(s);
  t[kGenPieces] = wformat_alloc(u"%d x ", s.num_pieces) + size_cell(s.piece_length, false);
  t[kGenCreatedOn] = date_str(s.creation_date);
  t[kGenHash] = hash_text(s.info_hash);
  t[kGenComment] = s.comment;
  return t;
}

std::u16string general_copy_text(GeneralField field, const std::u16string& text) {
  if (field != kGenHash) return text;
  std::u16string packed;
  for (char16_t c : text)
    if (c != u' ') packed.push_back(c);
  return packed;
}

std::array<FieldPlace, kGeneralFieldCount> general_places(
    int width, const std::array<int, kGeneralFieldCount>& label_width) {
  constexpr int kTransferRows[4] = {26, 45, 64, 83};
  constexpr int kTrackerRows[4] = {134, 153, 172, 191};
  constexpr int kGap = 6;  // least room between a label and its value
  // Takes 8 px off the page width and never goes below 200.
  width = std::max(width - 8, 200);
  std::array<FieldPlace, kGeneralFieldCount> p;
  auto place = [&](int field, int x, int y, int offset, int right) {
    p[field] = {x, x + std::max(offset, label_width[field] + kGap), y, right};
  };
  // Transfer: three columns; a column's values all start at one x.
  for (int col = 0; col < 3; ++col) {
    // For example, a 608 px page gives width 600, columns at x 8, 208, 408, each ending where the
    // next starts.
    const int x = 8 + col * width / 3;
    int offset = col == 1 ? 90 : 76;
    for (int row = 0; row < 4; ++row)
      offset = std::max(offset, label_width[col * 4 + row] + kGap);
    for (int row = 0; row < 4; ++row)
      place(col * 4 + row, x, kTransferRows[row], offset, 8 + (col + 1) * width / 3);
  }
  int offset = 86;
  // Tracker and General fields share one offset, so all their values line up at one x.
  for (int f = kGenTrackerUrl; f < kGeneralFieldCount; ++f)
    offset = std::max(offset, label_width[f] + kGap);
  for (int row = 0; row < 4; ++row)
    place(kGenTrackerUrl + row, 8, kTrackerRows[row], offset, width + 8);
  const int half = 8 + width / 2;
  place(kGenSaveAs, 8, 242, offset, width + 8);
  place(kGenTotalSize, 8, 261, offset, half);
  place(kGenPieces, half, 261, offset, width + 8);
  place(kGenCreatedOn, 8, 280, offset, half);
  place(kGenHash, half, 280, offset, width + 8);
  place(kGenComment, 8, 299, offset, width + 8);
  return p;
}

std::vector<uint32_t> have_colours(const std::vector<uint8_t>& have, uint32_t num_pieces) {
  std::vector<uint32_t> c(num_pieces, kBarMissing);
  for (uint32_t i = 0; i < num_pieces && (i >> 3) < have.size(); ++i)
    if ((have[i >> 3] >> (i & 7)) & 1) c[i] = kBarHave;
  return c;
}

std::vector<uint32_t> availability_colours(const std::vector<uint8_t>& counts) {
  uint32_t lowest = 255, highest = 0;
  for (uint8_t a : counts) {
    // Zero counts are left out of the range, so the light-to-dark scale spans only pieces someone
    // has.
    if (a == 0) continue;
    lowest = std::min<uint32_t>(lowest, a);
    highest = std::max<uint32_t>(highest, a);
  }
  std::vector<uint32_t> c(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    const uint32_t a = counts[i];
    if (a == 0) {
      c[i] = kAvailNone;
      continue;
    }
    // For example, counts 2, 4, 6 give t 0, 128, 256. If all nonzero counts are equal, every piece
    // gets the light colour.
    const uint32_t t = highest > lowest ? (a - lowest) * 256 / (highest - lowest) : 0;
    c[i] = blend(kAvailLow, kAvailHigh, t);
  }
  return c;
}

std::vector<uint32_t> resample_bar(const std::vector<uint32_t>& colours, int width) {
  std::vector<uint32_t> row;
  if (width <= 0 || colours.empty()) return row;
  row.resize(size_t(width));
  // In units of 1/width of a piece, pixel x covers [x*n, (x+1)*n) and piece i covers
  // [i*width, (i+1)*width).
  const uint64_t n = colours.size(), w = uint64_t(width);
  size_t piece = 0;
  for (uint64_t x = 0; x < w; ++x) {
    const uint64_t begin = x * n, end = (x + 1) * n;
    uint64_t sum[3] = {0, 0, 0};
    while (piece < n && (piece + 1) * w <= begin) ++piece;
    for (size_t i = piece; i < n && i * w < end; ++i) {
      // Units of the pixel's span that piece i covers. With 3 pieces on 2 pixels, pixel 0 spans
      // [0,3): piece 0 covers 2 units and piece 1 covers 1.
      const uint64_t cover = std::min(end, (i + 1) * w) - std::max(begin, i * w);
      for (int k = 0; k < 3; ++k) sum[k] += channel(colours[i], k * 8) * cover;
    }
    uint32_t c = 0;
    // A pixel spans n units, so dividing by n (rounded) gives the weighted average; k 0, 1, 2 are
    // blue, green, red.
    for (int k = 0; k < 3; ++k) c |= uint32_t((sum[k] + n / 2) / n) << (k * 8);
    row[x] = c;
  }
  return row;
}

std::u16string availability_text(uint32_t copies) {
  // The 16.16 value as integer and thousandths, truncated: 0x18000 gives "1.500".
  return wformat_alloc(u"%d.%.3d", copies >> 16, (copies & 0xFFFF) * 1000 / 65536);
}

std::u16string permille_percent_text(uint32_t permille) {
  return wformat_alloc(u"%:.1d %%", permille);
}

const std::vector<uint32_t>& BarCache::row(const std::vector<uint32_t>& colours, int width) {
  // width_ starts at -1, so the first call always builds. The whole colour vector is compared on
  // each call. The returned reference changes content on the next rebuild.
  if (width != width_ || colours != pieces_) {
    pieces_ = colours;
    width_ = width;
    row_ = resample_bar(colours, width);
  }
  return row_;
}

}  // namespace ke
