/*
 * Converts a torrent's properties to and from the text boxes of the properties dialog. props_form
 * shows byte limits in kB, the stored ratio divided by 10, zero slots as an empty box and the
 * seeding time as a list item. read_props_form checks all four number boxes before it writes
 * anything, so a bad box leaves `props` untouched. The tracker text is parsed back into tiers only
 * when its digest differs from the shown one, because a format-and-parse round trip would drop
 * empty tiers and trim URLs.
 */
#include "ui/properties_model.h"

#include <limits>

#include "foundation/format.h"
#include "foundation/sha1.h"
#include "http/tracker_tier.h"
#include "ui/preferences_controls.h"

namespace ke {

namespace {

// Largest values the boxes accept: what their fields hold after the conversion.
constexpr uint64_t kMaxLimitKb = std::numeric_limits<uint32_t>::max() / 1024;
constexpr uint64_t kMaxSlots = 255;  // the choker counts slots in a byte
// Typed values are multiplied by 10 when stored, so this keeps the result within a uint32_t;
// kMaxLimitKb does the same for x 1024: 4194303 x 1024 = 4294966272.
constexpr uint64_t kMaxRatioPercent = std::numeric_limits<uint32_t>::max() / 10;

// Digits with blanks around them; empty gives 0. False for anything else or above `max`.
bool read_number(std::u16string_view text, uint64_t max, uint32_t* out) {
  text = trim_blanks(text);
  uint64_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + uint64_t(c - u'0');
    // Checking after every digit keeps n far below the uint64_t limit, since max is at most about
    // 4.3e9. Text that is empty after trimming skips the loop and gives 0.
    if (n > max) return false;
  }
  *out = uint32_t(n);
  return true;
}

}  // namespace

std::u16string format_tiers(const TierList& tiers) {
  std::u16string text;
  for (size_t i = 0; i < tiers.size(); ++i) {
    // An extra empty line between tiers is what makes parse_tiers start a new group: {{a},{b,c}}
    // becomes "a\r\n\r\nb\r\nc\r\n".
    if (i > 0) text += u"\r\n";
    for (const std::u16string& url : tiers[i]) {
      text += url;
      text += u"\r\n";
    }
  }
  return text;
}

TierList parse_tiers(std::u16string_view text) {
  TierList groups;
  bool in_group = false;
  for (size_t pos = 0;;) {
    const size_t lf = text.find(u'\n', pos);
    // The last line runs to the end of the text. A trailing line feed gives one more empty line,
    // which only closes the current group.
    std::u16string_view line = text.substr(pos, lf == text.npos ? text.npos : lf - pos);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    line = trim_blanks(line);
    if (line.empty()) {
      in_group = false;
    } else {
      // The first line and each non-empty line after one or more empty lines opens a new tier.
      // Several empty lines in a row still separate only once.
      if (!in_group) groups.emplace_back();
      groups.back().emplace_back(line);
      in_group = true;
    }
    if (lf == text.npos) break;
    pos = lf + 1;
  }
  return groups;
}

TextDigest text_digest(std::u16string_view text) {
  TextDigest d{};
  // The digest covers the raw UTF-16 bytes, so any change, even to blanks, counts as an edit.
  sha1_digest(text.data(), text.size() * sizeof(char16_t), d.data());
  return d;
}

PropsForm props_form(const TorrentProps& p) {
  PropsForm f;
  f.trackers = format_tiers(p.tiers);
  f.up_limit = wformat_alloc(u"%d", p.up_limit / 1024);
  f.down_limit = wformat_alloc(u"%d", p.down_limit / 1024);
  if (p.ulslots != 0) f.upload_slots = wformat_alloc(u"%d", p.ulslots);
  f.ratio = wformat_alloc(u"%d", p.wanted_ratio / 10);
  // The value is shown as the last item not above it: 10000 s selects 7200 (item 2). It is stored
  // back as 7200 if left unchanged.
  f.seed_time = value_list_item(kSeedTimes, p.wanted_seedtime);
  f.own_goals = p.own_goals;
  f.super_seeding = p.super_seeding;
  f.dht_allowed = p.dht_allowed;
  f.dht_enabled = p.dht_changeable;
  return f;
}

PropsField read_props_form(const PropsForm& f, const TextDigest& shown, TorrentProps* props,
                           bool* tiers_edited) {
  uint32_t up = 0, down = 0, slots = 0, ratio = 0;
  if (!read_number(f.up_limit, kMaxLimitKb, &up)) return PropsField::kUpLimit;
  if (!read_number(f.down_limit, kMaxLimitKb, &down)) return PropsField::kDownLimit;
  if (!read_number(f.upload_slots, kMaxSlots, &slots)) return PropsField::kSlots;
  if (!read_number(f.ratio, kMaxRatioPercent, &ratio)) return PropsField::kRatio;
  TorrentProps& p = *props;
  *tiers_edited = text_digest(f.trackers) != shown;
  if (*tiers_edited) p.tiers = parse_tiers(f.trackers);
  p.up_limit = up * 1024;
  p.down_limit = down * 1024;
  p.ulslots = slots;
  p.wanted_ratio = ratio * 10;
  p.wanted_seedtime = uint32_t(value_list_value(kSeedTimes, f.seed_time));
  p.own_goals = f.own_goals;
  p.super_seeding = f.super_seeding;
  // dht_allowed from the form is taken only when the box could be changed, matching dht_enabled in
  // props_form.
  if (p.dht_changeable) p.dht_allowed = f.dht_allowed;
  return PropsField::kNone;
}

}  // namespace ke
