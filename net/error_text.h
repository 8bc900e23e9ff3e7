// Network error codes as the user reads them.
#pragma once

namespace ke {

// 10060 → UI string 377 ("offline (timed out)"), 10053 → 375 ("connection closed by peer"),
// 11001 → 376 ("hostname not found"); any other code → the platform's message for it, at
// most 256 characters, line breaks folded into blanks. The result lives in one buffer per
// thread, valid until the next call on the same thread.
[[nodiscard]] const char16_t* error_text(int code);

}  // namespace ke
