/*
 * Text helpers for the CLI: UTF-16 to UTF-8, hex digits, JSON and one-line escaping, a printable
 * check, and a rate-limited progress line. The escapers work byte by byte, so bytes from 0x80 up
 * pass through unchanged. printable_text combines a scan for control bytes with utf8_decode's
 * invalid flag. ProgressLine keeps when it last printed and whether it ever did; callers ask due()
 * before each print().
 */
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "foundation/text.h"
#include "platform/clock.h"

namespace ke::cli {

namespace {

// One to four bytes by code point range; e.g. U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9 (0x80
// | 0x29).
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void put_hex_escape(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and both units are consumed.
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      put_utf8(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      put_utf8(out, 0xFFFD);
    } else {
      put_utf8(out, c);
    }
  }
  return out;
}

std::u16string arg_to_wide(const char* arg) { return decode_text(kCodePageDetect, arg, -1); }

std::string to_hex(const void* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Sized up front; each byte fills two slots, high nibble first, so 0xA7 becomes "a7".
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

std::string json_quote(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          put_hex_escape(out, "\\u", c, 4);
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string one_line(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      put_hex_escape(out, "\\x", c, 2);
    } else {
      out += char(c);
    }
  }
  return out;
}

bool printable_text(std::string_view bytes) {
  for (unsigned char c : bytes) {
    // Control bytes are rejected before the UTF-8 check; tab, LF and CR are allowed.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
  }
  bool invalid = false;
  (void)utf8_decode(bytes.data(), bytes.size(), &invalid);
  return !invalid;
}

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

ProgressLine::ProgressLine(FILE* stream) : stream_(stream), tty_(::isatty(::fileno(stream)) == 1) {}

bool ProgressLine::due(bool last) {
  const uint64_t tick = clock_tick_ms();
  const uint64_t interval = tty_ ? 100 : 1000;
  // The first call is always due since nothing was shown; later ones wait 100 ms on a terminal and
  // 1000 ms otherwise, except for the last.
  if (!last && shown_ && tick - last_tick_ < interval) return false;
  // A last line is due only if an earlier one was shown.
  if (last && !shown_) return false;  // too short to have shown anything
  last_tick_ = tick;
  shown_ = true;
  return true;
}

void ProgressLine::print(bool last, const char* format, ...) {
  // On a terminal, \r returns to the line start and ESC[K clears what is left of the old line;
  // only the last line gets a newline. Elsewhere every line ends with \n.
  if (tty_) std::fputc('\r', stream_);
  va_list args;
  va_start(args, format);
  std::vfprintf(stream_, format, args);
  va_end(args);
  std::fputs(tty_ ? "\033[K" : "\n", stream_);
  if (tty_ && last) std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace ke::cli
