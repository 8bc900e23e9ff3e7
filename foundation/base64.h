// Base64 (RFC 4648 alphabet, "=" padding, no line breaks), used for HTTP authorization.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ke {

[[nodiscard]] std::string base64_encode(const void* bytes, size_t n);

}  // namespace ke
