// The numbered user-interface texts: English built in, replaced by number from a language
// file. Any thread may read; only start-up replaces.
#pragma once

#include <cstddef>

namespace ke {

inline constexpr int kUiStringCount = 526;

// Text number n (0..525); an out-of-range number gives "".
[[nodiscard]] const char16_t* ui_text(int n);
// The built-in English text and its length in units.
[[nodiscard]] const char16_t* ui_english(int n, size_t* length = nullptr);
// Replaces text n (language files). The table keeps its own copy.
void ui_set_text(int n, const char16_t* text);
void ui_reset_texts();

}  // namespace ke
