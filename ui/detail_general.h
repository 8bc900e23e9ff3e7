// The General page without Qt: the text of every field from the engine's copy
// (GeneralSnapshot), where each field stands, and the colours of the two bars at the top
// (the pieces we have and their availability), resampled to the pixels they get.
//
// Colours here are 0xRRGGBB. GUI thread; plain functions over copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "session/engine_api.h"
#include "ui/menu_table.h"

namespace ke {

// The fields in the order they are laid out: Transfer (three columns of four, column by
// column), Tracker (one per row), General.
enum GeneralField : int {
  kGenElapsed,
  kGenDownloaded,
  kGenUploaded,
  kGenSeeds,
  kGenRemaining,
  kGenDownSpeed,
  kGenUpSpeed,
  kGenPeers,
  kGenRatio,
  kGenDownLimit,
  kGenUpLimit,
  kGenWasted,
  kGenTrackerUrl,
  kGenTrackerStatus,
  kGenUpdateIn,
  kGenDhtStatus,
  kGenSaveAs,
  kGenTotalSize,
  kGenPieces,
  kGenCreatedOn,
  kGenHash,
  kGenComment,
  kGeneralFieldCount
};

// UI string of each field's label.
extern const int kGeneralLabels[kGeneralFieldCount];
// The three section headings ("Transfer", "Tracker", "General") and the bars' labels.
extern const int kGeneralHeadings[3];
inline constexpr int kGeneralBarLabels[2] = {226, 215};  // "Downloaded:", "Availability:"

using GeneralTexts = std::array<std::u16string, kGeneralFieldCount>;
[[nodiscard]] GeneralTexts general_texts(const GeneralSnapshot& s);

// "%:.3d" of uploaded per mille of downloaded; "inf" with nothing downloaded or from a
// ratio of 1000 on.
[[nodiscard]] std::u16string share_ratio_text(uint64_t uploaded, uint64_t downloaded);
// The DHT line of a torrent.
[[nodiscard]] std::u16string dht_status_text(DhtLine line, uint32_t countdown, uint32_t peers);
// What "&Copy" puts on the clipboard for a field: its text, the hash without blanks.
[[nodiscard]] std::u16string general_copy_text(GeneralField field, const std::u16string& text);

// The menu of a right click on a value: "&Copy".
inline constexpr uint16_t kGeneralCopy = 1;
extern const MenuEntry kGeneralMenu[1];

// ---- Layout ----

// Room for the last row (Comment, at 299) with the descenders of its text.
inline constexpr int kGeneralContentHeight = 322;
inline constexpr int kGeneralHeadingY[3] = {2, 110, 218};
inline constexpr int kGeneralHeadingHeight = 18;

struct FieldPlace {
  int label_x = 0;
  int value_x = 0;
  int y = 0;      // top of the line
  int right = 0;  // where the value's room ends
};
// Where each field stands on a page `width` pixels wide. `label_width` gives the width of
// each label's text: a value moves further right when its label is wider than the room the
// layout leaves, so that no label runs into its value.
[[nodiscard]] std::array<FieldPlace, kGeneralFieldCount> general_places(
    int width, const std::array<int, kGeneralFieldCount>& label_width);

// ---- The bars ----

inline constexpr uint32_t kBarHave = 0x5050FF;
inline constexpr uint32_t kBarMissing = 0xF0F0FF;
inline constexpr uint32_t kAvailNone = 0xFF0000;
inline constexpr uint32_t kAvailLow = 0xE0E0FF;
inline constexpr uint32_t kAvailHigh = 0x2020FF;

// One colour per piece: verified or not.
[[nodiscard]] std::vector<uint32_t> have_colours(const std::vector<uint8_t>& have,
                                                 uint32_t num_pieces);
// One colour per piece by its availability count: red for none, otherwise the blend from
// the lowest count (light) to the highest (dark).
[[nodiscard]] std::vector<uint32_t> availability_colours(const std::vector<uint8_t>& counts);
// Each of `width` pixel columns gets the average of the pieces that fall into it,
// weighted by the share of the column each covers.
[[nodiscard]] std::vector<uint32_t> resample_bar(const std::vector<uint32_t>& colours, int width);
// The availability as "%d.%.3d" from the 16.16 distributed copies.
[[nodiscard]] std::u16string availability_text(uint32_t copies);
// "%:.1d %%" of a per mille value.
[[nodiscard]] std::u16string permille_percent_text(uint32_t permille);

// A bar resampled once and kept until its pieces or its width change.
class BarCache {
 public:
  // The resampled row for `colours` at `width`, rebuilt only when either changed.
  const std::vector<uint32_t>& row(const std::vector<uint32_t>& colours, int width);

 private:
  std::vector<uint32_t> pieces_;
  int width_ = -1;
  std::vector<uint32_t> row_;
};

}  // namespace ke
