// URL-decodes arbitrary text in an exact-size buffer: the result is terminated, never
// longer than the input, and nothing past the terminator is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/strings.h"
#include "foundation/memory.h"
#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(ke::mem_alloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = 0;
  size_t before = std::strlen(text);
  size_t n = ke::url_decode(text);
  if (n > before || text[n] != 0) std::abort();
  ke::mem_free(text);
  return 0;
}
