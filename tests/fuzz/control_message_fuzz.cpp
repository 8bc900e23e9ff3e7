// Messages of the control socket: the first four bytes choose the data code (one of the
// known ones or the raw value), the rest is the payload. Any bytes must parse without
// faults; an accepted automation record must encode back to a record that parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session/control_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t code;
  std::memcpy(&code, data, 4);
  switch (code % 4) {
    case 0:
      code = ke::kHandOffCode;
      break;
    case 1:
      code = ke::kHandOffCode | 1;
      break;
    case 2:
      code = ke::kAutomationCode;
      break;
    default:
      break;
  }
  ke::ControlMessage m;
  const int32_t rc = ke::parse_control_message(code, data + 4, size - 4, &m);
  if (rc != 0 || m.kind != ke::ControlMessage::kAutomation) return 0;
  uint8_t again[ke::kAutomationRecordSize];
  if (!ke::encode_automation_request(m.request, again)) std::abort();
  ke::ControlMessage m2;
  if (ke::parse_control_message(code, again, sizeof again, &m2) != 0) std::abort();
  const ke::AutomationRequest &a = m.request, &b = m2.request;
  if (a.command != b.command || a.argument != b.argument || a.handle != b.handle ||
      a.reply_file != b.reply_file || a.text_a != b.text_a || a.text_b != b.text_b)
    std::abort();
  return 0;
}
