// The numbered user-interface texts: English built in, replaced by number from a language
// file. Any thread may read; only start-up replaces (before the main window exists).
//
// A list text (combo-box entries, tab names, file-dialog filters) holds several items,
// each ending with a NUL, and the list ends with an empty item (two NULs in a row). Walk
// it with ui_next_item until the item is empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

inline constexpr int kUiStringCount = 526;

// Builds the English table. Start-up calls it before anything shows text; the first
// access builds it as well, so calling it is optional and cheap.
void ui_build_table();

// Text number n (0..525); an out-of-range number gives "".
[[nodiscard]] const char16_t* ui_text(int n);
// Length of the current text n in units, item separators included, the final NUL not.
[[nodiscard]] size_t ui_text_length(int n);
// The built-in English text and its length in units (as ui_text_length).
[[nodiscard]] const char16_t* ui_english(int n, size_t* length = nullptr);
// True while text n is still the built-in English one.
[[nodiscard]] bool ui_is_english(int n);
// Replaces text n (language files). The table keeps its own copy. The first form takes
// a plain NUL-terminated text; the second `length` units that may hold item separators
// (NULs), to which the table adds the final NUL. A null text counts as empty.
void ui_set_text(int n, const char16_t* text);
void ui_set_text(int n, const char16_t* text, size_t length);
// Back to English everywhere.
void ui_reset_texts();

// The item after `item` in a list text; the list is done when the item returned is empty.
[[nodiscard]] const char16_t* ui_next_item(const char16_t* item);

// The texts of a dialog: the UI string number of its caption, then of each child control
// in creation order; 0 leaves that text as it is. nullptr (count 0) for an unknown template.
[[nodiscard]] const int16_t* ui_dialog_texts(int template_id, size_t* count);

}  // namespace ke
