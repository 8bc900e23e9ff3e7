// String utilities, narrow and wide, and URL decoding.
#include "foundation/strings.h"

#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "foundation/text.h"

namespace ke {
namespace {

template <class C>
size_t length_of(const C* s) {
  return std::char_traits<C>::length(s);
}

template <class C>
C* copy_text_impl(C* dst, const C* src) {
  while ((*dst = *src++) != 0) ++dst;
  // Returns the position of the copied terminator, not one past it, so a chained copy overwrites
  // it.
  return dst;
}

template <class C>
void copy_bounded_impl(C* dst, size_t capacity, const C* src) {
  if (capacity == 0) return;
  size_t i = 0;
  // Stops one unit short of capacity to leave room for the terminator; a capacity of 1 writes only
  // the terminator.
  for (; i + 1 < capacity && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}

template <class C>
C* dup_n_impl(const C* text, size_t n) {
  // Reserves n + 1 units so the copy is always terminated, even when n is 0.
  auto* out = static_cast<C*>(mem_alloc((n + 1) * sizeof(C)));
  if (n) std::memcpy(out, text, n * sizeof(C));
  out[n] = 0;
  return out;
}

template <class C>
bool starts_with_impl(const C* text, const C* prefix) {
  // An empty prefix matches any text. A shorter text fails at its terminator, because that unit
  // differs from the prefix unit there.
  for (; *prefix; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

template <class C>
C* cut_at_impl(C* text, C c) {
  for (C* p = text; *p; ++p) {
    if (*p == c) {
      *p = 0;
      // Only the first c is cut; later occurrences stay in the returned remainder.
      return p + 1;
    }
  }
  return nullptr;
}

template <class C>
C* cut_line_impl(C* text) {
  C* lf = text;
  while (*lf && *lf != C('\n')) ++lf;
  if (!*lf) return nullptr;
  *lf = 0;
  // A carriage return is dropped only when it directly precedes the line feed and lies inside
  // text.
  if (lf > text && lf[-1] == C('\r')) lf[-1] = 0;
  return lf + 1;
}

template <class C>
C* next_token_impl(C*& cursor, C separator) {
  C* token = cursor;
  C* p = token;
  while (*p && *p != separator) ++p;
  // When no separator follows, cursor stays on the terminator, so the caller's *cursor test ends
  // the walk.
  if (*p) {
    *p = 0;
    cursor = p + 1;
  } else {
    cursor = p;
  }
  return token;
}

inline int hex_nibble(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c & 15;  // not rejected; any value will do
}

}  // namespace

char* copy_text(char* dst, const char* src) { return copy_text_impl(dst, src); }
char16_t* copy_text(char16_t* dst, const char16_t* src) { return copy_text_impl(dst, src); }

void copy_bounded(char* dst, size_t capacity, const char* src) {
  copy_bounded_impl(dst, capacity, src);
}
void copy_bounded(char16_t* dst, size_t capacity, const char16_t* src) {
  copy_bounded_impl(dst, capacity, src);
}

char* dup_text(const char* text) { return text ? dup_n_impl(text, length_of(text)) : nullptr; }
char16_t* dup_text(const char16_t* text) {
  return text ? dup_n_impl(text, length_of(text)) : nullptr;
}
char* dup_text_n(const char* text, size_t n) { return dup_n_impl(text, n); }
char16_t* dup_text_n(const char16_t* text, size_t n) { return dup_n_impl(text, n); }

void* dup_bytes(const void* bytes, size_t n) {
  void* out = mem_alloc(n);
  if (n) std::memcpy(out, bytes, n);
  return out;
}

bool starts_with_text(const char* text, const char* prefix) {
  return starts_with_impl(text, prefix);
}
bool starts_with_text(const char16_t* text, const char16_t* prefix) {
  return starts_with_impl(text, prefix);
}

char* cut_at(char* text, char c) { return cut_at_impl(text, c); }
char16_t* cut_at(char16_t* text, char16_t c) { return cut_at_impl(text, c); }

char* cut_line(char* text) { return cut_line_impl(text); }
char16_t* cut_line(char16_t* text) { return cut_line_impl(text); }

char* next_token(char*& cursor, char separator) { return next_token_impl(cursor, separator); }
char16_t* next_token(char16_t*& cursor, char16_t separator) {
  return next_token_impl(cursor, separator);
}

char16_t* trim_spaces(char16_t* text) {
  // Both scans share start and n, so an all-blank text ends with n == start and becomes empty.
  size_t n = length_of(text);
  size_t start = 0;
  while (start < n && (text[start] == u' ' || text[start] == u'\t')) ++start;
  while (n > start && (text[n - 1] == u' ' || text[n - 1] == u'\t')) --n;
  // memmove, because the source and destination ranges overlap.
  if (start) std::memmove(text, text + start, (n - start) * sizeof(char16_t));
  text[n - start] = 0;
  return text;
}

size_t url_decode(char* text) {
  char* out = text;
  const char* in = text;
  while (*in) {
    char c = *in++;
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && in[0] != 0 && in[1] != 0) {
      // A '%' needs two following units; with fewer it is copied as is. Non-hex digits still yield
      // a byte through hex_nibble, so "%zz" gives 0xAA.
      c = static_cast<char>(hex_nibble(static_cast<uint8_t>(in[0])) << 4 |
                            hex_nibble(static_cast<uint8_t>(in[1])));
      in += 2;
    }
    *out++ = c;
  }
  *out = 0;
  // Output never gets ahead of input, which is what makes decoding in place work; the result is
  // the length up to the new terminator.
  return static_cast<size_t>(out - text);
}

template <class C>
void OwnedText<C>::reset(C* text) {
  // Skips the free when the same pointer is stored again, so the text being kept is not released.
  if (text_ != text) mem_free(text_);
  text_ = text;
}

template class OwnedText<char>;
template class OwnedText<char16_t>;

void assign_utf8(OwnedWide& field, const char* utf8) {
  // Length -1 makes decode_text measure up to the NUL. An empty decoding still stores a heap text,
  // because dup_text_n allocates the terminator when n is 0.
  std::u16string w = decode_text(kCodePageUtf8, utf8 ? utf8 : "", -1);
  field.adopt(dup_text_n(w.data(), w.size()));
}

char16_t fold_case(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  // 0xC0 to 0xDE are the Latin-1 capitals, whose small letters lie 32 higher; 0xD7 is the
  // multiplication sign and is left alone.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);  // Latin-1 capitals
  return c;
}

namespace {

// Narrow text may be in any encoding: only ASCII letters fold.
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}
char16_t fold(char16_t c) {
  return fold_case(c);
}

template <class C>
bool starts_nocase_impl(std::basic_string_view<C> text, std::basic_string_view<C> prefix) {
  // A prefix longer than text cannot match, and checking this first keeps the indexing inside
  // text.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (fold(text[i]) != fold(prefix[i])) return false;
  return true;
}

}  // namespace

bool starts_nocase(std::u16string_view text, std::u16string_view prefix) {
  return starts_nocase_impl(text, prefix);
}

bool equal_nocase(std::u16string_view a, std::u16string_view b) {
  // Once the sizes are equal, the prefix test becomes a whole-text comparison.
  return a.size() == b.size() && starts_nocase(a, b);
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  return starts_nocase_impl(text, prefix);
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_nocase(a, b);
}

}  // namespace ke
