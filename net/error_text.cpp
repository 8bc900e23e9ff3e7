/*
 * Turns three network error codes into fixed UI strings and any other code into the platform's
 * message, converted to UTF-16.
 */
#include "net/error_text.h"

#include <string>

#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "platform/error.h"

namespace ke {

const char16_t* error_text(int code) {
  switch (code) {
    case kWsaTimedOut:
      return ui_text(377);
    case kWsaConnAborted:
      return ui_text(375);
    case kWsaHostNotFound:
      return ui_text(376);
    default:
      break;
  }
  // The buffer is reassigned on each call, so an earlier pointer from the same thread stops being
  // valid.
  thread_local std::u16string text;
  text = u16(platform_error_message(code));
  return text.c_str();
}

}  // namespace ke
