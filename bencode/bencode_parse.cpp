// The strict parser and the file loader.
//
// Bounded by construction: nesting deeper than kBencMaxDepth is refused, every declared
// string length is checked against the bytes that remain before anything is allocated, and
// integers outside the signed 64-bit range are refused. Element counts are bounded by the
// input (each value takes at least two bytes).
#include <cstring>

#include "bencode/bencode.h"
#include "detail/benc_array.h"
#include "foundation/files.h"
#include "foundation/memory.h"

namespace ke {
namespace {

constexpr size_t kFirstCapacity = 16;

struct Parser {
  const char* end;
  BencSpan* info;  // asked for by the caller; only the outermost dictionary fills it

  const char* value(const char* p, BencValue& out, int depth);
  const char* string(const char* p, char** bytes, size_t* length);
  const char* integer(const char* p, int64_t* out);
  const char* list(const char* p, BencValue& out, int depth);
  const char* dict(const char* p, BencValue& out, int depth);
};

// p points at the first digit. On success *bytes is a new heap copy with a NUL after it.
const char* Parser::string(const char* p, char** bytes, size_t* length) {
  size_t n = 0;
  for (;; ++p) {
    if (p == end) return nullptr;
    const char c = *p;
    if (c == ':') break;
    if (c < '0' || c > '9') return nullptr;
    n = n * 10 + size_t(c - '0');
    // Checked on every digit: a length beyond the input fails before it can overflow.
    if (n > size_t(end - p)) return nullptr;
  }
  ++p;
  if (n > size_t(end - p)) return nullptr;
  char* copy = static_cast<char*>(mem_alloc(n + 1));
  if (n != 0) std::memcpy(copy, p, n);
  copy[n] = '\0';
  *bytes = copy;
  *length = n;
  return p + n;
}

// p points just past the 'i'.
const char* Parser::integer(const char* p, int64_t* out) {
  bool neg = false;
  if (p != end && *p == '-') {
    neg = true;
    ++p;
  }
  if (p == end) return nullptr;
  if (*p == '0') {
    // Zero only as "i0e": no leading zeros, no negative zero.
    if (neg || p + 1 == end || p[1] != 'e') return nullptr;
    *out = 0;
    return p + 2;
  }
  if (*p < '1' || *p > '9') return nullptr;
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t mag = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p < '0' || *p > '9') return nullptr;
    const unsigned digit = unsigned(*p - '0');
    if (mag > (limit - digit) / 10) return nullptr;  // out of the 64-bit range
    mag = mag * 10 + digit;
  }
  if (p == end) return nullptr;
  *out = neg ? int64_t(0 - mag) : int64_t(mag);
  return p + 1;
}

const char* Parser::list(const char* p, BencValue& out, int depth) {
  BencValue* items = nullptr;
  size_t count = 0, capacity = 0;
  for (;;) {
    if (p == end) break;
    if (*p == 'e') {
      out.kind = kBencList;
      out.items = count ? static_cast<BencValue*>(mem_realloc(items, count * sizeof(BencValue)))
                        : (mem_free(items), nullptr);
      out.count = count;
      return p + 1;
    }
    if (count == capacity) {
      const size_t grown = capacity ? capacity * 2 : kFirstCapacity;
      items = detail::benc_resize(items, capacity, grown);
      capacity = grown;
    }
    p = value(p, items[count], depth + 1);
    if (p == nullptr) break;
    ++count;
  }
  for (size_t i = 0; i < count; ++i) benc_free(&items[i]);
  mem_free(items);
  return nullptr;
}

const char* Parser::dict(const char* p, BencValue& out, int depth) {
  BencEntry* entries = nullptr;
  size_t count = 0, capacity = 0;
  BencSpan* span = depth == 0 ? info : nullptr;
  for (;;) {
    if (p == end) break;
    if (*p == 'e') {
      out.kind = kBencDict;
      out.entries = count ? static_cast<BencEntry*>(
                                mem_realloc(static_cast<void*>(entries), count * sizeof(BencEntry)))
                          : (mem_free(entries), nullptr);
      out.count = count;
      return p + 1;
    }
    if (*p < '0' || *p > '9') break;  // keys are strings
    if (count == capacity) {
      const size_t grown = capacity ? capacity * 2 : kFirstCapacity;
      entries = detail::benc_resize(entries, capacity, grown);
      capacity = grown;
    }
    BencEntry& e = entries[count];
    p = string(p, &e.key, &e.key_length);
    if (p == nullptr) break;
    const char* value_begin = p;
    p = value(p, e.value, depth + 1);
    if (p == nullptr) {
      mem_free(e.key);
      e.key = nullptr;
      break;
    }
    if (span && e.key_length == 4 && std::memcmp(e.key, "info", 4) == 0) {
      span->begin = value_begin;
      span->end = p;
    }
    ++count;
  }
  for (size_t i = 0; i < count; ++i) {
    mem_free(entries[i].key);
    benc_free(&entries[i].value);
  }
  mem_free(entries);
  return nullptr;
}

const char* Parser::value(const char* p, BencValue& out, int depth) {
  if (p == end || depth >= kBencMaxDepth) return nullptr;
  const char c = *p;
  if (c >= '0' && c <= '9') {
    char* bytes = nullptr;
    size_t length = 0;
    p = string(p, &bytes, &length);
    if (p == nullptr) return nullptr;
    out.kind = kBencString;
    out.bytes = bytes;
    out.count = length;
    return p;
  }
  switch (c) {
    case 'i': {
      int64_t n = 0;
      p = integer(p + 1, &n);
      if (p == nullptr) return nullptr;
      out.kind = kBencInt;
      out.integer = n;
      return p;
    }
    case 'l':
      return list(p + 1, out, depth);
    case 'd':
      return dict(p + 1, out, depth);
    default:
      return nullptr;
  }
}

}  // namespace

const char* bdecode(const char* begin, const char* end, BencValue* out, BencSpan* info) {
  benc_free(out);
  if (info) *info = BencSpan{};
  if (begin == nullptr || begin >= end) return nullptr;
  Parser parser{end, info};
  const char* p = parser.value(begin, *out, 0);
  if (p == nullptr && info) *info = BencSpan{};
  return p;
}

bool bdecode_all(const void* data, size_t length, BencValue* out) {
  const char* begin = static_cast<const char*>(data);
  const char* p = bdecode(begin, begin + length, out);
  if (p == begin + length && p != nullptr) return true;
  benc_free(out);
  return false;
}

int benc_load_file(std::u16string_view path, BencValue* out) {
  benc_free(out);
  return load_with_fallback(
      path, [out](const char* bytes, size_t length) { return bdecode_all(bytes, length, out); });
}

}  // namespace ke
