// The printf-style formatter, narrow and wide. Type-safe: the arguments are collected into
// FormatArg records by a variadic template; the syntax and output are the classic ones plus
// %m (raw bytes), %U (URL escape), %S (string of the other width), the size letter L (64-bit
// argument) and the flag ':' (fixed point). See format.cpp for the full contract.
//
// Any thread. The *_temp results live in per-thread slots: valid until the next call of the
// same function on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ke {

struct ByteBuffer;

// One formatter argument: an integer (kept 64 bits wide; without L the engine uses its low
// 32 bits, sign-extended for d/i) or a pointer (strings, %m, %U, %p). A null pointer given
// to %s or %S prints "<NULL>".
struct FormatArg {
  int64_t i = 0;
  const void* p = nullptr;

  constexpr FormatArg() = default;
  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  constexpr FormatArg(T v) : i(static_cast<int64_t>(v)) {}  // NOLINT: implicit on purpose
  constexpr FormatArg(const char* s) : p(s) {}               // NOLINT
  constexpr FormatArg(const char16_t* s) : p(s) {}           // NOLINT
  constexpr FormatArg(const uint8_t* s) : p(s) {}            // NOLINT
  constexpr FormatArg(const void* s) : p(s) {}               // NOLINT
  constexpr FormatArg(std::nullptr_t) {}                     // NOLINT
  FormatArg(const std::string& s) : p(s.c_str()) {}          // NOLINT
  FormatArg(const std::u16string& s) : p(s.c_str()) {}       // NOLINT
};

// The argument-list forms of the two engines (used by the logger and message boxes).
// They write a terminator and return the length without it.
size_t format_args(char* out, const char* format, const FormatArg* args, size_t count);
size_t wformat_args(char16_t* out, const char16_t* format, const FormatArg* args, size_t count);

// The same, writing at most capacity - 1 characters and a terminator (capacity >= 1):
// whatever does not fit is dropped. Return the length written.
size_t format_args_n(char* out, size_t capacity, const char* format, const FormatArg* args,
                     size_t count);
size_t wformat_args_n(char16_t* out, size_t capacity, const char16_t* format,
                      const FormatArg* args, size_t count);

// Work-area sizes of the temporary forms; callers keep each result within them.
inline constexpr size_t kFormatTempChars = 4096;
inline constexpr size_t kBufferPrintfBytes = 8192;

namespace detail {
const char* format_temp_args(const char* format, const FormatArg* args, size_t count);
const char16_t* wformat_temp_args(const char16_t* format, const FormatArg* args, size_t count);
std::u16string wformat_alloc_args(const char16_t* format, const FormatArg* args, size_t count);
void buffer_printf_args(ByteBuffer& out, const char* format, const FormatArg* args,
                        size_t count);
}  // namespace detail

// Narrow format into a caller's buffer (large enough for the result). Returns the length.
template <class... A>
size_t format_into(char* buffer, const char* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  return format_args(buffer, format, args, sizeof...(A));
}

// Narrow format into buffer[capacity], clipped to fit. Returns the length.
template <class... A>
size_t format_into_n(char* buffer, size_t capacity, const char* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  return format_args_n(buffer, capacity, format, args, sizeof...(A));
}

// Wide format into a caller's buffer. Returns the length in wide units.
template <class... A>
size_t wformat_into(char16_t* buffer, const char16_t* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  return wformat_args(buffer, format, args, sizeof...(A));
}

// Narrow; the result sits in this thread's narrow formatted slot.
template <class... A>
const char* format_temp(const char* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  return detail::format_temp_args(format, args, sizeof...(A));
}

// Wide; the result sits in this thread's wide formatted slot.
template <class... A>
const char16_t* wformat_temp(const char16_t* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  return detail::wformat_temp_args(format, args, sizeof...(A));
}

// Wide; the result is a new string that the caller owns.
template <class... A>
std::u16string wformat_alloc(const char16_t* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  return detail::wformat_alloc_args(format, args, sizeof...(A));
}

// Narrow; appended to a growable byte buffer (no terminator appended).
template <class... A>
void buffer_printf(ByteBuffer& out, const char* format, const A&... a) {
  const FormatArg args[sizeof...(A) + 1] = {FormatArg(a)...};
  detail::buffer_printf_args(out, format, args, sizeof...(A));
}

}  // namespace ke
