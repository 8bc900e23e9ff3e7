// Small string utilities over terminated narrow (bytes) and wide (UTF-16) text, and the
// owned string field. Heap results come from mem_alloc and are released with mem_free.
// Any thread; nothing here keeps state.
#pragma once

#include <string_view>

#include <cstddef>
#include <cstdint>

namespace ke {

// Copies src with its terminator to dst; returns the end of the copy (at the terminator),
// so copies can be chained.
char* copy_text(char* dst, const char* src);
char16_t* copy_text(char16_t* dst, const char16_t* src);

// Copies at most capacity - 1 units and always terminates (capacity >= 1).
void copy_bounded(char* dst, size_t capacity, const char* src);
void copy_bounded(char16_t* dst, size_t capacity, const char16_t* src);

// Heap copies: the whole text (nullptr gives nullptr); the first n units plus a terminator
// (the source must hold n units); n raw bytes without a terminator (n == 0 gives nullptr).
[[nodiscard]] char* dup_text(const char* text);
[[nodiscard]] char16_t* dup_text(const char16_t* text);
[[nodiscard]] char* dup_text_n(const char* text, size_t n);
[[nodiscard]] char16_t* dup_text_n(const char16_t* text, size_t n);
[[nodiscard]] void* dup_bytes(const void* bytes, size_t n);

// Whether text begins with prefix, unit for unit.
[[nodiscard]] bool starts_with_text(const char* text, const char* prefix);
[[nodiscard]] bool starts_with_text(const char16_t* text, const char16_t* prefix);

// Cuts text at the first c (which becomes the terminator) and returns what followed it, or
// nullptr when c does not occur (text is then unchanged).
char* cut_at(char* text, char c);
char16_t* cut_at(char16_t* text, char16_t c);

// Cuts text at its first line feed (a carriage return just before it goes too) and returns
// the start of the next line, or nullptr when there is no line feed.
char* cut_line(char* text);
char16_t* cut_line(char16_t* text);

// Token walk: returns the token at cursor, terminates it at the separator and moves cursor
// past the separator. After the last token cursor points at an empty text.
//   for (char* t = s; *t;) use(next_token(t, ','));
char* next_token(char*& cursor, char separator);
char16_t* next_token(char16_t*& cursor, char16_t separator);

// Removes spaces and tabs at both ends, in place; returns text.
char16_t* trim_spaces(char16_t* text);

// A field that holds nothing or one heap string it owns. Each assignment frees the
// previous value first.
template <class C>
class OwnedText {
 public:
  OwnedText() = default;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  OwnedText(OwnedText&& o) noexcept : text_(o.text_) { o.text_ = nullptr; }
  OwnedText& operator=(OwnedText&& o) noexcept {
    if (this != &o) {
      clear();
      text_ = o.text_;
      o.text_ = nullptr;
    }
    return *this;
  }
  ~OwnedText() { clear(); }

  // Stores a copy; an absent source stores the empty text.
  void assign(const C* text) { reset(dup_text(text ? text : empty_text())); }
  // Stores a copy, or nothing for an absent source.
  void assign_or_none(const C* text) { reset(text ? dup_text(text) : nullptr); }
  // Takes over a heap text (from mem_alloc); an absent source stores the empty text.
  void adopt(C* text) { reset(text ? text : dup_text(empty_text())); }
  void clear() { reset(nullptr); }

  [[nodiscard]] const C* get() const { return text_; }
  [[nodiscard]] C* get() { return text_; }
  [[nodiscard]] bool empty() const { return !text_ || !*text_; }
  // Hands the text to the caller, who frees it with mem_free.
  [[nodiscard]] C* release() {
    C* t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  static const C* empty_text() {
    static const C kEmpty[1] = {0};
    return kEmpty;
  }
  void reset(C* text);
  C* text_ = nullptr;
};

using OwnedWide = OwnedText<char16_t>;
using OwnedNarrow = OwnedText<char>;

extern template class OwnedText<char>;
extern template class OwnedText<char16_t>;

// Stores the wide decoding of UTF-8 text (an absent source stores the empty text).
void assign_utf8(OwnedWide& field, const char* utf8);

// Comparisons of text without regard to case: in wide text ASCII and Latin-1 capitals fold
// to their small letters, in narrow text (bytes of any encoding) ASCII capitals only. Not
// for deciding whether two paths name the same file or folder: file names here are
// case-sensitive and are compared exactly.
[[nodiscard]] char16_t fold_case(char16_t c);
[[nodiscard]] bool equal_nocase(std::u16string_view a, std::u16string_view b);
[[nodiscard]] bool starts_nocase(std::u16string_view text, std::u16string_view prefix);
[[nodiscard]] bool equal_nocase(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_nocase(std::string_view text, std::string_view prefix);

}  // namespace ke
