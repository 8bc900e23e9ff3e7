// Conversions between numbered code pages and UTF-16, through iconv.
//
// Code page n is iconv's "CP<n>" (1252 is the ANSI code page; 932, 936, 949, 950 and the
// 125x family are the ones the program meets). 0 means the ANSI code page. 65001 (UTF-8) is
// not served here: foundation/text.h has its own decoder and per-unit encoder for it.
//
// Any thread. Descriptors are opened lazily and cached per thread (iconv_t is not
// thread-safe), and closed when the thread ends.
#pragma once

#include <cstddef>
#include <string>

namespace ke {

inline constexpr unsigned kAnsiCodePage = 1252;

// Whether conversions with this code page are available.
[[nodiscard]] bool code_page_supported(unsigned code_page);

// Bytes in `code_page` to UTF-16 (the whole of `out` is replaced). A byte that does not
// form a valid character becomes the character with the same code, so only an unknown code
// page fails: then `out` is empty and the result false.
[[nodiscard]] bool code_page_to_wide(unsigned code_page, const char* bytes, size_t length,
                                     std::u16string& out);

// UTF-16 to bytes in `code_page` (the whole of `out` is replaced). A character the code page
// lacks, and a lone surrogate, become '?'. An unknown code page gives false and empty `out`.
[[nodiscard]] bool wide_to_code_page(unsigned code_page, const char16_t* text, size_t length,
                                     std::string& out);

}  // namespace ke
