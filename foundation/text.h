// Text conversions and string utilities. Wide text is UTF-16 (char16_t); narrow text is
// bytes. Code page 0 means detection (UTF-8, else the ANSI code page); 65001 is UTF-8.
// Any thread. *_temp results live in per-thread slots until the next call of the same kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

inline constexpr unsigned kCodePageDetect = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageAnsi = 1252;

// 8-bit text to wide. length -1 means up to the NUL. Never fails: failed conversions give "".
[[nodiscard]] std::u16string decode_text(unsigned code_page, const char* bytes,
                                         ptrdiff_t length);
// Own UTF-8 decoder; sets *invalid when any sequence was malformed.
[[nodiscard]] std::u16string utf8_decode(const char* bytes, size_t length, bool* invalid);
// Each 16-bit unit encoded on its own (surrogates become two 3-byte sequences).
[[nodiscard]] std::string wide_to_utf8(std::u16string_view text);
// The same encoding appended to `out` (writers that build one large buffer).
void append_utf8(std::u16string_view text, std::string& out);

// ANSI (Windows-1252) conversions. nullptr source gives nullptr from the temp form.
[[nodiscard]] const char16_t* ansi_to_wide_temp(const char* text);
[[nodiscard]] std::u16string ansi_to_wide(const char* text);
// At most as many bytes as the source has characters; failure gives "".
[[nodiscard]] const char* wide_to_ansi_temp(const char16_t* text);
// Stores a string in this thread's adopted slot and returns it.
const char16_t* adopt_temp(std::u16string text);

// URL decoding in place ("+" is a space, "%hh" a byte); returns the new length.
size_t url_decode(char* text);

// Display texts; each writes a terminated text into buffer and returns its end.
char16_t* size_text(char16_t* buffer, bool allow_bytes, uint64_t size);
char16_t* speed_text(char16_t* buffer, uint64_t bytes_per_second);
// Any count of seconds: 70 days and more (and so every larger count) show as the infinity sign.
char16_t* duration_text(char16_t* buffer, uint64_t seconds);
char16_t* date_text(char16_t* buffer, int64_t unix_seconds);

// Convenience: UTF-8 narrow literal to wide (for tests and fixed texts).
[[nodiscard]] std::u16string u16(std::string_view utf8);

}  // namespace ke
