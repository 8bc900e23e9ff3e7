// Replies of the update server: any body parses or is refused without harm, and nothing
// the fuzzer can make passes verification against our key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ke::UpdateReply reply;
  if (!ke::parse_update_reply(data, size, &reply)) return 0;
  if (reply.info.size() > size || reply.offer_sig.size() > size) std::abort();
  if (ke::verify_update_offer(reply, ke::update_key())) std::abort();
  return 0;
}
