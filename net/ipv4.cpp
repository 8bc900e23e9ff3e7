#include "net/ipv4.h"

#include <string>

namespace ke {
namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One dotted number read like a signed decimal. Advances *pos past it. Values that do not
// fit 0..255 fail (digits beyond that are still bounded: we stop counting at 256).
bool read_octet(std::string_view text, size_t* pos, uint32_t* out) {
  size_t i = *pos;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits_start = i;
  uint32_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (value < 256) value = value * 10 + uint32_t(text[i] - '0');
    ++i;
  }
  if (i == digits_start || value > 255 || (negative && value != 0)) return false;
  *pos = i;
  *out = value;
  return true;
}

template <class Char>
Char* format_into(Char* buffer, uint32_t address) {
  Char* p = buffer;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned n = (address >> shift) & 0xFF;
    if (n >= 100) *p++ = Char('0' + n / 100);
    if (n >= 10) *p++ = Char('0' + n / 10 % 10);
    *p++ = Char('0' + n % 10);
    if (shift) *p++ = Char('.');
  }
  *p = 0;
  return buffer;
}

}  // namespace

uint32_t parse_ipv4(std::string_view text, bool* valid) {
  if (valid) *valid = false;
  uint32_t address = 0;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return kIpv4Invalid;
      ++pos;
    }
    uint32_t octet;
    if (!read_octet(text, &pos, &octet)) return kIpv4Invalid;
    address = address << 8 | octet;
  }
  if (pos != text.size()) return kIpv4Invalid;
  if (valid) *valid = true;
  return address;
}

uint32_t parse_ipv4(std::u16string_view text, bool* valid) {
  std::string narrow(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i) {
    // Outside ASCII the code page gives a character that cannot occur in an address.
    if (text[i] < 0x80) narrow[i] = char(text[i]);
  }
  return parse_ipv4(std::string_view(narrow), valid);
}

char* format_ipv4(char* buffer, uint32_t address) { return format_into(buffer, address); }
char16_t* format_ipv4(char16_t* buffer, uint32_t address) { return format_into(buffer, address); }

}  // namespace ke
