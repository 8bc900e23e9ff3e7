// Gzip bodies: any input is unpacked or refused without faults; an unpacked body never
// passes the size cap or the size its trailer announces, and is followed by a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/memory.h"
#include "http/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t length = 0;
  uint8_t* out = ke::gunzip_body(data, size, &length);
  if (!out) return 0;
  uint32_t announced = uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 |
                       uint32_t(data[size - 2]) << 16 | uint32_t(data[size - 1]) << 24;
  if (length > ke::kGunzipMaxSize || length > announced || out[length] != 0) std::abort();
  ke::mem_free(out);
  return 0;
}
