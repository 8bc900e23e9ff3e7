// The maker dialog's choices and messages.
#include "ui/maker_dialog_model.h"

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/ui_strings.h"

namespace ke {

// The index is an exponent offset: index 1 gives 1 << 15 = 32768 (32 kB) and index 8 gives 1 << 22
// = 4194304 (4096 kB). Index 0 and any index outside 1..8 give 0.
uint32_t maker_piece_choice(int index) {
  if (index < 1 || index >= kMakerPieceChoices) return 0;
  return uint32_t(1) << (index + 14);
}

bool maker_trackers_look_valid(std::u16string_view text) {
  return starts_nocase(text, u"http://");
}

namespace {

MakerMessage warning(std::u16string text, bool focus_source) {
  return {MakerMessageKind::kWarning, std::move(text), focus_source};
}

}  // namespace

// Walk failures and a declined question show no box but still move the focus back to the source
// box. kMakerListed falls through to the default message: kNone with the focus left alone.
MakerMessage maker_listing_message(MakerListResult result, std::u16string_view source) {
  switch (result) {
    case kMakerNoSource:
      return warning(ui_text(21), true);
    case kMakerNotFound:
      return warning(wformat_alloc(ui_text(26), std::u16string(source).c_str()), true);
    case kMakerZeroSize:
      return warning(ui_text(18), true);
    case kMakerTooLarge:
      return warning(u"The selected data is too large for one torrent (1 TiB or more).", true);
    case kMakerWalkFailed:  // a folder that cannot be listed: back to the source, no box
    case kMakerDeclined:    // the many-files question was answered with Cancel
      return {MakerMessageKind::kNone, {}, true};
    case kMakerListed:
      break;
  }
  return {};
}

MakerMessage maker_piece_count_message() {
  return warning(
      u"The selected data gives too many pieces of this size for one torrent. "
      u"Please choose a larger piece size.",
      false);
}

// Success, cancel and close show nothing. Any other non-zero outcome gets the one generic warning
// from UI string 23.
MakerMessage maker_outcome_message(int outcome) {
  if (outcome == 0 || outcome == kMakerCancelled || outcome == kMakerClosed) return {};
  return warning(ui_text(23), false);
}

// Save and seed failures are errors and leave the focus where it is.
MakerMessage maker_save_message(std::u16string_view path) {
  return {MakerMessageKind::kError, wformat_alloc(ui_text(16), std::u16string(path).c_str()),
          false};
}

MakerMessage maker_seed_message(std::u16string_view why) {
  return {MakerMessageKind::kError, wformat_alloc(ui_text(473), std::u16string(why).c_str()),
          false};
}

}  // namespace ke
