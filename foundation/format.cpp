// The two formatter engines (narrow and wide) and their entry points.
//
// Syntax: %[flags][width][.precision][size]conversion.
//   flags      '-' left-justify (cancels '0'), '+' and ' ' sign of non-negative signed
//              values, '#' "0x"/"0X" prefix for x/X, '0' zero fill after sign/prefix,
//              ':' fixed point: the precision is the number of decimals.
//   width      digits or '*' (int argument; negative means '-' with its magnitude).
//   precision  '.' digits or '.*' (int argument, below 1 becomes 0); '.' alone: none.
//   size       'l' ignored; 'L' takes the integer 64 bits wide. Without 'L' the low 32 bits
//              are used, sign-extended for d/i and zero-extended for the rest.
//   conversion d i u x X o b p c s S, plus m (raw bytes) and U (URL escape) in the narrow
//              engine. Any other letter writes nothing and consumes no argument.
//
// The engines never allocate and keep no state between calls. The entry points that format
// into a work area (the temporaries, wformat_alloc, buffer_printf) clip at the area's size;
// format_into/wformat_into trust the caller's buffer.
#include "foundation/format.h"

#include <cstring>
#include <string>

#include "foundation/memory.h"

namespace ke {
namespace {

constexpr char kDigitsLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kDigitsUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kNullText[] = "<NULL>";

enum : unsigned {
  kFlagLeft = 1,
  kFlagPlus = 2,
  kFlagSpace = 4,
  kFlagAlt = 8,
  kFlagZero = 16,
  kFlagFixed = 32,
  kFlagLong = 64,
};

struct Directive {
  unsigned flags = 0;
  int width = 0;
  int precision = -1;  // -1: none given
};

// Output cursor. The bounded form drops what does not fit before `end`.
template <class C, bool kBounded>
struct Out {
  C* p;
  C* end;

  void put(C c) {
    if constexpr (kBounded) {
      if (p == end) return;
    }
    *p++ = c;
  }
  void fill(C c, int n) {
    if constexpr (kBounded) {
      if (n > end - p) n = static_cast<int>(end - p);
    }
    for (; n > 0; --n) *p++ = c;
  }
};

// Produces the digits of `v` least significant first into `rev`; returns their count.
inline int reverse_digits(char* rev, uint64_t v, unsigned base, const char* table) {
  int n = 0;
  switch (base) {
    case 10:
      do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      break;
    case 16:
      do {
        rev[n++] = table[v & 15];
        v >>= 4;
      } while (v != 0);
      break;
    case 8:
      do {
        rev[n++] = static_cast<char>('0' + (v & 7));
        v >>= 3;
      } while (v != 0);
      break;
    case 2:
      do {
        rev[n++] = static_cast<char>('0' + (v & 1));
        v >>= 1;
      } while (v != 0);
      break;
    default:
      do {
        rev[n++] = table[v % base];
        v /= base;
      } while (v != 0);
      break;
  }
  return n;
}

template <class C, bool kB>
void put_number(Out<C, kB>& out, uint64_t magnitude, char sign, const char* prefix,
                unsigned base, bool upper, const Directive& d) {
  char rev[72];
  int n = reverse_digits(rev, magnitude, base, upper ? kDigitsUpper : kDigitsLower);

  int width = d.width;
  if (sign) --width;
  if (prefix) width -= 2;

  int decimals = 0;
  int precision_zeros = 0;
  int total = n;  // digits shown, with the zeros that put one digit before the point
  int body;
  if ((d.flags & kFlagFixed) && d.precision > 0) {
    decimals = d.precision;
    if (total < decimals + 1) total = decimals + 1;
    body = total + 1;
  } else {
    if (d.precision > n) precision_zeros = d.precision - n;
    body = n + precision_zeros;
  }
  int pad = width > body ? width - body : 0;
  bool left = d.flags & kFlagLeft;
  bool zero = !left && (d.flags & kFlagZero);

  if (!left && !zero) out.fill(C(' '), pad);
  if (sign) out.put(C(sign));
  if (prefix) {
    out.put(C(prefix[0]));
    out.put(C(prefix[1]));
  }
  if (zero) out.fill(C('0'), pad);
  out.fill(C('0'), precision_zeros);
  for (int i = total - 1; i >= 0; --i) {
    if (i == decimals - 1) out.put(C('.'));
    out.put(C(i < n ? rev[i] : '0'));
  }
  if (left) out.fill(C(' '), pad);
}

// Units of a string argument as output characters: a wide unit into a narrow output keeps
// its low 8 bits; a byte into a wide output becomes the character with the same code.
template <class C, class S>
inline C convert_unit(S s) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<C>(static_cast<uint8_t>(s));
  } else if constexpr (sizeof(S) == 1) {
    return static_cast<C>(static_cast<uint8_t>(s));
  } else {
    return static_cast<C>(s);
  }
}

template <class C, bool kB, class S>
void put_string(Out<C, kB>& out, const S* s, const Directive& d) {
  if (!s) {
    Directive plain = d;
    plain.precision = -1;
    put_string(out, kNullText, plain);
    return;
  }
  size_t len = 0;
  if (d.precision >= 0) {
    size_t cap = static_cast<size_t>(d.precision);
    while (len < cap && s[len] != 0) ++len;
  } else {
    while (s[len] != 0) ++len;
  }
  int pad = d.width > static_cast<int>(len) ? d.width - static_cast<int>(len) : 0;
  bool left = d.flags & kFlagLeft;
  if (!left) out.fill(C(' '), pad);
  for (size_t i = 0; i < len; ++i) out.put(convert_unit<C>(s[i]));
  if (left) out.fill(C(' '), pad);
}

template <class C, bool kB>
void put_char(Out<C, kB>& out, int64_t value, const Directive& d) {
  int pad = d.width > 1 ? d.width - 1 : 0;
  bool left = d.flags & kFlagLeft;
  if (!left) out.fill(C(' '), pad);
  out.put(static_cast<C>(static_cast<uint8_t>(value)));
  if (left) out.fill(C(' '), pad);
}

template <bool kB>
void put_raw(Out<char, kB>& out, const void* p, int precision) {
  if (!p || precision <= 0) return;
  size_t n = static_cast<size_t>(precision);
  if constexpr (kB) {
    if (n > static_cast<size_t>(out.end - out.p)) n = static_cast<size_t>(out.end - out.p);
  }
  std::memcpy(out.p, p, n);
  out.p += n;
}

inline bool url_plain(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

template <bool kB>
void put_url_escaped(Out<char, kB>& out, const void* p, int precision) {
  if (!p) return;
  const auto* b = static_cast<const uint8_t*>(p);
  size_t n;
  if (precision >= 0) {
    n = static_cast<size_t>(precision);
  } else {
    n = std::strlen(static_cast<const char*>(p));
  }
  for (size_t i = 0; i < n; ++i) {
    if (url_plain(b[i])) {
      out.put(static_cast<char>(b[i]));
    } else {
      out.put('%');
      out.put(kDigitsLower[b[i] >> 4]);
      out.put(kDigitsLower[b[i] & 15]);
    }
  }
}

// The raw integer of an argument: its integer, or its pointer's address.
inline int64_t arg_bits(const FormatArg& a) {
  return a.p ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.p)) : a.i;
}

template <class C, bool kB>
size_t run_engine(C* buffer, C* end, const C* format, const FormatArg* args, size_t count) {
  static const FormatArg kMissing{};
  Out<C, kB> out{buffer, end};
  size_t next = 0;
  auto take = [&]() -> const FormatArg& { return next < count ? args[next++] : kMissing; };

  const C* f = format;
  for (;;) {
    // Copy the literal run up to the next directive.
    C c = *f;
    while (c != C('%')) {
      if (c == 0) {
        size_t len = static_cast<size_t>(out.p - buffer);
        *out.p = 0;
        return len;
      }
      out.put(c);
      c = *++f;
    }
    ++f;

    Directive d;
    for (;; ++f) {
      switch (*f) {
        case C('-'): d.flags |= kFlagLeft; continue;
        case C('+'): d.flags |= kFlagPlus; continue;
        case C(' '): d.flags |= kFlagSpace; continue;
        case C('#'): d.flags |= kFlagAlt; continue;
        case C('0'): d.flags |= kFlagZero; continue;
        case C(':'): d.flags |= kFlagFixed; continue;
        default: break;
      }
      break;
    }
    if (*f == C('*')) {
      ++f;
      auto w = static_cast<int32_t>(take().i);
      if (w < 0) {
        d.flags |= kFlagLeft;
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      d.width = w;
    } else {
      while (*f >= C('0') && *f <= C('9')) d.width = d.width * 10 + (*f++ - C('0'));
    }
    if (*f == C('.')) {
      ++f;
      if (*f == C('*')) {
        ++f;
        auto pr = static_cast<int32_t>(take().i);
        d.precision = pr < 1 ? 0 : pr;
      } else if (*f >= C('0') && *f <= C('9')) {
        d.precision = 0;
        while (*f >= C('0') && *f <= C('9')) d.precision = d.precision * 10 + (*f++ - C('0'));
      }
    }
    while (*f == C('l') || *f == C('L')) {
      if (*f == C('L')) d.flags |= kFlagLong;
      ++f;
    }

    C conv = *f;
    if (conv == 0) continue;  // a lone '%' at the end: the loop stops at the NUL
    ++f;
    bool wide64 = d.flags & kFlagLong;
    switch (conv) {
      case C('%'):
        out.put(C('%'));
        break;
      case C('d'):
      case C('i'): {
        int64_t v = arg_bits(take());
        if (!wide64) v = static_cast<int32_t>(v);
        char sign = 0;
        uint64_t mag = static_cast<uint64_t>(v);
        if (v < 0) {
          sign = '-';
          mag = 0 - mag;
        } else if (d.flags & kFlagPlus) {
          sign = '+';
        } else if (d.flags & kFlagSpace) {
          sign = ' ';
        }
        put_number(out, mag, sign, nullptr, 10, false, d);
        break;
      }
      case C('u'):
      case C('x'):
      case C('X'):
      case C('o'):
      case C('b'): {
        auto v = static_cast<uint64_t>(arg_bits(take()));
        if (!wide64) v = static_cast<uint32_t>(v);
        unsigned base = conv == C('u') ? 10 : conv == C('o') ? 8 : conv == C('b') ? 2 : 16;
        const char* prefix = nullptr;
        if ((d.flags & kFlagAlt) && base == 16) prefix = conv == C('x') ? "0x" : "0X";
        put_number(out, v, 0, prefix, base, conv == C('X'), d);
        break;
      }
      case C('p'): {
        auto v = static_cast<uint64_t>(arg_bits(take()));
        if (d.width == 0 && d.precision < 0) d.precision = 8;
        d.flags &= ~kFlagFixed;
        put_number(out, v, 0, "0x", 16, false, d);
        break;
      }
      case C('c'):
        put_char(out, take().i, d);
        break;
      case C('s'):
        put_string(out, static_cast<const C*>(take().p), d);
        break;
      case C('S'):
        if constexpr (sizeof(C) == 1) {
          put_string(out, static_cast<const char16_t*>(take().p), d);
        } else {
          put_string(out, static_cast<const char*>(take().p), d);
        }
        break;
      case C('m'):
        if constexpr (sizeof(C) == 1) put_raw(out, take().p, d.precision);
        break;
      case C('U'):
        if constexpr (sizeof(C) == 1) put_url_escaped(out, take().p, d.precision);
        break;
      default:
        break;  // unlisted: nothing written, nothing consumed
    }
  }
}

// Work areas of the clipped forms and the per-thread result slots.
thread_local char t_narrow_area[kFormatTempChars];
thread_local char16_t t_wide_area[kFormatTempChars];
thread_local std::string t_narrow_slot;
thread_local std::u16string t_wide_slot;

}  // namespace

size_t format_args(char* out, const char* format, const FormatArg* args, size_t count) {
  return run_engine<char, false>(out, nullptr, format, args, count);
}

size_t wformat_args(char16_t* out, const char16_t* format, const FormatArg* args,
                    size_t count) {
  return run_engine<char16_t, false>(out, nullptr, format, args, count);
}

size_t format_args_n(char* out, size_t capacity, const char* format, const FormatArg* args,
                     size_t count) {
  if (capacity == 0) return 0;
  return run_engine<char, true>(out, out + capacity - 1, format, args, count);
}

size_t wformat_args_n(char16_t* out, size_t capacity, const char16_t* format,
                      const FormatArg* args, size_t count) {
  if (capacity == 0) return 0;
  return run_engine<char16_t, true>(out, out + capacity - 1, format, args, count);
}

namespace detail {

// The text is built in a work area and then stored in the slot, so an argument that points
// into the slot's previous result stays readable while formatting.
const char* format_temp_args(const char* format, const FormatArg* args, size_t count) {
  size_t n = format_args_n(t_narrow_area, kFormatTempChars, format, args, count);
  t_narrow_slot.assign(t_narrow_area, n);
  return t_narrow_slot.c_str();
}

const char16_t* wformat_temp_args(const char16_t* format, const FormatArg* args,
                                  size_t count) {
  size_t n = wformat_args_n(t_wide_area, kFormatTempChars, format, args, count);
  t_wide_slot.assign(t_wide_area, n);
  return t_wide_slot.c_str();
}

std::u16string wformat_alloc_args(const char16_t* format, const FormatArg* args,
                                  size_t count) {
  size_t n = wformat_args_n(t_wide_area, kFormatTempChars, format, args, count);
  return std::u16string(t_wide_area, n);
}

void buffer_printf_args(ByteBuffer& out, const char* format, const FormatArg* args,
                        size_t count) {
  char area[kBufferPrintfBytes];
  size_t n = format_args_n(area, sizeof area, format, args, count);
  out.append(area, n);
}

}  // namespace detail
}  // namespace ke
