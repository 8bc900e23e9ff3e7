// Text conversions (UTF-8, the ANSI code page, other code pages), the per-thread conversion
// slots and the display texts for sizes, speeds, durations and dates.
#include "foundation/text.h"

#include <cstring>

#include "foundation/format.h"
#include "platform/codepage.h"
#include "platform/local_time.h"

namespace ke {
namespace {

// Per-thread result slots of the *_temp conversions.
thread_local std::u16string t_ansi_to_wide_slot;
// Each conversion kind has its own slot, so a result of one kind survives calls of the other kinds
// on the same thread.
thread_local std::string t_wide_to_ansi_slot;
thread_local std::u16string t_adopted_slot;

inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// A negative length means the text is NUL-terminated and must be measured.
inline size_t text_length(const char* bytes, ptrdiff_t length) {
  return length < 0 ? std::strlen(bytes) : static_cast<size_t>(length);
}

}  // namespace

std::u16string utf8_decode(const char* bytes, size_t length, bool* invalid) {
  std::u16string out;
  out.resize(length);  // never more units than bytes
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  char16_t* d = out.data();
  bool bad = false;
  size_t i = 0;
  while (i < length) {
    uint8_t b = s[i];
    if (b < 0x80) {
      *d++ = b;
      ++i;
      continue;
    }
    // Counts the bytes after the lead. Each branch below requires enough of them, so its reads
    // stay inside length.
    size_t left = length - i - 1;
    if ((b & 0xE0) == 0xC0 && left >= 1 && is_continuation(s[i + 1])) {
      uint32_t v = (uint32_t{b} & 0x1F) << 6 | (s[i + 1] & 0x3F);
      // An overlong two-byte form still decodes to its value, but the input is marked invalid.
      if (v <= 0x7F) bad = true;
      *d++ = static_cast<char16_t>(v);
      i += 2;
      continue;
    }
    if ((b & 0xF0) == 0xE0 && left >= 2 && is_continuation(s[i + 1]) &&
        is_continuation(s[i + 2])) {
      uint32_t v = (uint32_t{b} & 0x0F) << 12 | uint32_t(s[i + 1] & 0x3F) << 6 |
                   (s[i + 2] & 0x3F);
      if (v <= 0x7FF) bad = true;
      *d++ = static_cast<char16_t>(v);
      i += 3;
      continue;
    }
    if ((b & 0xF8) == 0xF0 && left >= 3 && is_continuation(s[i + 1]) &&
        is_continuation(s[i + 2]) && is_continuation(s[i + 3])) {
      uint32_t v = (uint32_t{b} & 0x07) << 18 | uint32_t(s[i + 1] & 0x3F) << 12 |
                   uint32_t(s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
      // A four-byte form below 0x10000 is overlong: its value is kept as one unit and the input is
      // marked invalid.
      if (v <= 0xFFFF) {
        bad = true;
        *d++ = static_cast<char16_t>(v);
        i += 4;
        continue;
      }
      if (v <= 0x10FFFF) {
        // For example, U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
        v -= 0x10000;
        *d++ = static_cast<char16_t>(0xD800 + (v >> 10));
        *d++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        i += 4;
        continue;
      }
      // Beyond the last code point: no surrogate pair can hold it; handled as a stray byte.
    }
    // A stray byte or a lead byte without its continuation: it stands for itself.
    bad = true;
    *d++ = b;
    ++i;
  }
  // Shrinks to the units actually written; the 3 bytes of one 3-byte sequence leave one unit.
  out.resize(static_cast<size_t>(d - out.data()));
  if (invalid) *invalid = bad;
  return out;
}

std::string wide_to_utf8(std::u16string_view text) {
  std::string out;
  append_utf8(text, out);
  return out;
}

void append_utf8(std::u16string_view text, std::string& out) {
  const size_t start = out.size();
  // Three bytes is the most any single unit produces here, so the buffer is sized once and trimmed
  // afterwards.
  out.resize(start + text.size() * 3);
  char* d = out.data() + start;
  for (char16_t u : text) {
    if (u < 0x80) {
      *d++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *d++ = static_cast<char>(0xC0 | (u >> 6));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *d++ = static_cast<char>(0xE0 | (u >> 12));
      *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(d - out.data()));
}

std::u16string decode_text(unsigned code_page, const char* bytes, ptrdiff_t length) {
  // Null or empty input gives empty text before any code page is consulted.
  if (!bytes) return {};
  size_t n = text_length(bytes, length);
  if (n == 0) return {};

  std::u16string out;
  // Detection tries UTF-8 first and falls back to the ANSI code page only when that decoding was
  // malformed. An explicit UTF-8 request keeps the lenient decoding.
  if (code_page == kCodePageDetect || code_page == kCodePageUtf8) {
    bool invalid = false;
    out = utf8_decode(bytes, n, &invalid);
    if (invalid && code_page == kCodePageDetect && !code_page_to_wide(kCodePageAnsi, bytes, n, out)) {
      out.clear();
    }
  } else if (!code_page_to_wide(code_page, bytes, n, out) &&
             !code_page_to_wide(kCodePageAnsi, bytes, n, out)) {
    // Any other code page falls back to ANSI when it cannot convert, and to empty text when both
    // conversions fail.
    out.clear();
  }
  // Gives up spare capacity only when the result is at least four units shorter than the input
  // byte count.
  if (out.size() + 4 <= n) out.shrink_to_fit();
  return out;
}

const char16_t* ansi_to_wide_temp(const char* text) {
  if (!text) return nullptr;
  if (!code_page_to_wide(kCodePageAnsi, text, std::strlen(text), t_ansi_to_wide_slot)) {
    t_ansi_to_wide_slot.clear();
  }
  return t_ansi_to_wide_slot.c_str();
}

std::u16string ansi_to_wide(const char* text) {
  std::u16string out;
  if (text && !code_page_to_wide(kCodePageAnsi, text, std::strlen(text), out)) out.clear();
  return out;
}

const char* wide_to_ansi_temp(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = std::char_traits<char16_t>::length(text);
  if (!wide_to_code_page(kCodePageAnsi, text, n, t_wide_to_ansi_slot) ||
      t_wide_to_ansi_slot.size() > n) {
    // A failed conversion, or a result with more bytes than the source has units, leaves the slot
    // holding empty text.
    t_wide_to_ansi_slot.clear();
  }
  return t_wide_to_ansi_slot.c_str();
}

const char16_t* adopt_temp(std::u16string text) {
  // Moving in replaces the previous content of the slot, so a pointer returned earlier is no
  // longer valid.
  t_adopted_slot = std::move(text);
  return t_adopted_slot.c_str();
}

std::u16string u16(std::string_view utf8) {
  return decode_text(kCodePageUtf8, utf8.data(), static_cast<ptrdiff_t>(utf8.size()));
}

// Sizes in hundredths of the unit: below 1,024,000 bytes kB, from 1,048,576,000 bytes GB,
// MB between. Without the bytes form (as in speeds) the text always shows tenths.
char16_t* size_text(char16_t* buffer, bool allow_bytes, uint64_t size) {
  if (allow_bytes && size < 1000) {
    return buffer + wformat_into(buffer, u"%d bytes", static_cast<int>(size));
  }
  // Works in hundredths of the byte count in 128 bits, so size * 100 cannot overflow.
  unsigned __int128 h = static_cast<unsigned __int128>(size) * 100;
  char16_t unit;
  uint64_t v;
  // 102400000 hundredths is 1,024,000 bytes. For example, 1,500,000 bytes gives h = 150,000,000,
  // which falls in MB: v = h >> 20 = 143 hundredths of a MB.
  if (h < 102400000) {
    unit = u'k';
    v = static_cast<uint64_t>(h / 1024);
  } else if (h >= 104857600000ULL) {
    unit = u'G';
    v = static_cast<uint64_t>(h >> 30);
  } else {
    unit = u'M';
    v = static_cast<uint64_t>(h >> 20);
  }
  size_t n;
  if (!allow_bytes) {
    n = wformat_into(buffer, u"%:.1Ld %cB", v / 10, unit);
  } else if (v >= 10000) {
    n = wformat_into(buffer, u"%Ld %cB", v / 100, unit);
  } else if (v < 1000) {
    n = wformat_into(buffer, u"%:.2Ld %cB", v, unit);
  } else {
    n = wformat_into(buffer, u"%:.1Ld %cB", v / 10, unit);
  }
  return buffer + n;
}

char16_t* speed_text(char16_t* buffer, uint64_t bytes_per_second) {
  char16_t* end = size_text(buffer, false, bytes_per_second);
  // Writes "/s" over the terminator left by size_text, so the buffer needs room for two more
  // units.
  end[0] = u'/';
  end[1] = u's';
  end[2] = 0;
  return end + 2;
}

char16_t* duration_text(char16_t* buffer, uint64_t seconds) {
  // A count too large for 32 bits must not wrap to a short time.
  if (seconds >= 6048000) {
    buffer[0] = u'\u221E';
    buffer[1] = 0;
    return buffer + 1;
  }
  // The bound above keeps the count far below 2^32, so narrowing loses nothing.
  auto t = static_cast<uint32_t>(seconds);
  size_t n;
  if (t < 60) {
    n = wformat_into(buffer, u"%ds", t);
  } else if (t < 3600) {
    n = wformat_into(buffer, u"%dm %ds", t / 60, t % 60);
  } else if (t < 86400) {
    // Adding 30 seconds rounds to the nearest minute; for example, 7,170 s becomes 7,200, shown as
    // 2h 0m.
    n = wformat_into(buffer, u"%dh %dm", (t + 30) / 3600, ((t + 30) / 60) % 60);
  } else if (t >= 604800) {
    // Adding half a day rounds to the nearest day; for example, 1,000,000 s becomes 1,043,200,
    // which gives 1 week and 12 % 7 = 5 days.
    n = wformat_into(buffer, u"%dw %dd", (t + 43200) / 604800, ((t + 43200) / 86400) % 7);
  } else {
    // Adding half an hour rounds to the nearest hour before the split into days and hours.
    n = wformat_into(buffer, u"%dd %dh", (t + 1800) / 86400, ((t + 1800) / 3600) % 24);
  }
  return buffer + n;
}

char16_t* date_text(char16_t* buffer, int64_t unix_seconds) {
  static const char16_t* const kDays[] = {u"Sun", u"Mon", u"Tue", u"Wed",
                                          u"Thu", u"Fri", u"Sat"};
  static const char16_t* const kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  LocalTime lt;
  // Times before 1970 and past year 9999 have no text of this form.
  if (unix_seconds < 0 || !local_time(unix_seconds, &lt) || lt.year > 9999 || lt.year < 1900) {
    return buffer + wformat_into(buffer, u"invalid date");
  }
  // The tables are indexed with weekday counted from 0 and month counted from 1.
  return buffer + wformat_into(buffer, u"%s %s %.2d %.2d:%.2d:%.2d %d", kDays[lt.weekday],
                               kMonths[lt.month - 1], lt.day, lt.hour, lt.minute, lt.second,
                               lt.year);
}

}  // namespace ke
