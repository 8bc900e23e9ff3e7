// Update check: the request to the update server, its bencoded reply, and the rule that
// decides whether an offered executable may be downloaded and installed.
//
// An offer carries the download's URL, size ("u.siz"), version ("u.ver"), SHA-1 ("u.sha")
// and a signature ("u.sig", 256 bytes): read as a little-endian number and raised to the
// update key's public exponent modulo its 2048-bit modulus (plain RSA, no padding), it must
// give ten copies of the 20-byte digest each followed by the size as 4 little-endian
// bytes, in its first 240 little-endian bytes. Only the holder of the private key, which is
// kept by whoever runs the update server and never in this repository, can make one.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

inline constexpr uint32_t kVersionCode = 0x0262017C;  // 39977340
inline constexpr int kBuildNumber = 380;
inline constexpr char kBuildTime[] = "Dec 27 2005 00:18:38";
inline constexpr size_t kUpdateKeyBytes = 256;
// A reply larger than this is not a reply of the update server.
inline constexpr size_t kUpdateReplyLimit = 65536;

enum UpdateMode : int { kUpdateAutomatic = 1, kUpdateManual = 2 };

// An RSA public key: the modulus as little-endian bytes and the public exponent.
struct UpdateKey {
  uint8_t modulus[kUpdateKeyBytes];
  uint32_t exponent;
};
// The key of our update server.
[[nodiscard]] const UpdateKey& update_key();

// The path and query of the check: "/checkupdate.php?ts=...&v=...&qv=...&i=...&l=...&c=...
// &w=...&k=..." (`dw` and `k` are the settings of those names, `os_version` the system's
// version word: major in the low byte, minor in the next).
[[nodiscard]] std::string update_request_path(int mode, int32_t dw, std::string_view k,
                                              std::string_view language, std::string_view country,
                                              uint32_t os_version);
// The system's version word from the kernel release ("6.1.0-18" → 0x0106).
[[nodiscard]] uint32_t os_version_word();

// The reply's keys; absent ones stay empty or zero with their has_ flag clear.
struct UpdateReply {
  bool has_info = false;
  std::string info;  // ANSI text
  int32_t infotype = 0;
  std::string url;
  bool has_offer = false;  // "u.url" present
  std::string offer_url;
  int64_t offer_size = 0;
  bool has_offer_version = false;
  bool has_offer_size = false;
  int32_t offer_version = 0;
  std::string offer_sha;  // as sent; verification wants exactly 20 bytes
  std::string offer_sig;  // as sent; verification wants exactly 256 bytes
  bool has_offer_message = false;
  std::string offer_message;
  bool has_k = false;
  std::string k;
  int64_t die = 0;
};
// Parses a reply body: one bencoded dictionary using every byte. False (check state 2) on
// anything else.
[[nodiscard]] bool parse_update_reply(const uint8_t* body, size_t length, UpdateReply* out);

// The verification rule above: all four offer keys present with the right lengths, a size
// that is not zero, and the signature. OpenSSL's libcrypto does the arithmetic.
[[nodiscard]] bool verify_update_offer(const UpdateReply& reply, const UpdateKey& key);

// A finished download is the offered file only when it has exactly the offered size and
// digest.
[[nodiscard]] bool update_download_ok(const uint8_t* body, size_t length, const std::string& sha,
                                      int64_t size);

}  // namespace ke
