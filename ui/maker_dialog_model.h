// What the torrent maker's dialog decides without widgets: the piece size list, the check
// of the trackers box, and the message each way of stopping gives the user.
//
// GUI thread (the texts come from the UI string table).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "maker/maker.h"

namespace ke {

// The piece size list holds the items of UI string 14: "(default)" then 32 kB ... 4096 kB.
inline constexpr int kMakerPieceChoices = 9;
// The piece length of list entry `index`: 0 (automatic) for "(default)" and anything
// outside the list, else 2^(index + 14).
[[nodiscard]] uint32_t maker_piece_choice(int index);

// Whether the trackers box begins with "http://" (any case). Otherwise the user is asked
// whether to go on without trackers.
[[nodiscard]] bool maker_trackers_look_valid(std::u16string_view text);

enum class MakerMessageKind : uint8_t { kNone, kWarning, kError };

struct MakerMessage {
  MakerMessageKind kind = MakerMessageKind::kNone;
  std::u16string text;
  bool focus_source = false;  // the source box takes the focus
};

// Why listing `source` stopped, for the user.
[[nodiscard]] MakerMessage maker_listing_message(MakerListResult result,
                                                 std::u16string_view source);
// The chosen piece size gives more pieces than a torrent may hold.
[[nodiscard]] MakerMessage maker_piece_count_message();
// The end of hashing with a non-zero outcome (cancel, close, a failed piece).
[[nodiscard]] MakerMessage maker_outcome_message(int outcome);
// Saving the .torrent to `path` failed.
[[nodiscard]] MakerMessage maker_save_message(std::u16string_view path);
// Adding the new torrent as a seed failed with `why`.
[[nodiscard]] MakerMessage maker_seed_message(std::u16string_view why);

}  // namespace ke
