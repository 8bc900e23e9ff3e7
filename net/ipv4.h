// IPv4 text: the dotted-quad parser and formatter the whole engine uses.
//
// An address is a 32-bit number with the first dotted number most significant
// (1.2.3.4 is 0x01020304). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ke {

// Room for "255.255.255.255" and its NUL.
inline constexpr size_t kIpv4TextSize = 16;
// What parse_ipv4 returns on failure (and, with *valid set, for 255.255.255.255).
inline constexpr uint32_t kIpv4Invalid = 0xFFFFFFFFu;

// Exactly four decimal numbers 0..255 separated by dots with nothing after the fourth.
// Each number is read like a signed decimal: leading blanks and a sign are accepted, a
// negative value is rejected. Returns the address or kIpv4Invalid; `valid` (optional) is
// set to true only on success and tells 255.255.255.255 from a failure.
[[nodiscard]] uint32_t parse_ipv4(std::string_view text, bool* valid = nullptr);
[[nodiscard]] inline uint32_t parse_ipv4(const char* text, bool* valid = nullptr) {
  return parse_ipv4(std::string_view(text ? text : ""), valid);
}
// Wide form: the text as the ANSI code page would give it (any unit outside ASCII can
// never be part of an address, so it fails the parse).
[[nodiscard]] uint32_t parse_ipv4(std::u16string_view text, bool* valid = nullptr);
[[nodiscard]] inline uint32_t parse_ipv4(const char16_t* text, bool* valid = nullptr) {
  return parse_ipv4(std::u16string_view(text ? text : u""), valid);
}

// Writes "%d.%d.%d.%d" (most significant byte first) into buffer, which holds at least
// kIpv4TextSize chars. Returns buffer.
char* format_ipv4(char* buffer, uint32_t address);
char16_t* format_ipv4(char16_t* buffer, uint32_t address);

}  // namespace ke
