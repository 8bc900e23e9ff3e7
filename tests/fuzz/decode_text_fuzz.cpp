// Decodes arbitrary bytes under each code page the program meets, and checks that the
// per-unit UTF-8 encoder and the decoder give back the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned kCodePages[] = {0, 65001, 1252, 932, 936, 949, 950, 1251, 4242};
  if (size == 0) return 0;
  unsigned code_page = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  std::u16string wide = ke::decode_text(code_page, bytes, static_cast<ptrdiff_t>(length));
  if (wide.size() > length * 2) std::abort();

  std::string utf8 = ke::wide_to_utf8(wide);
  bool invalid = false;
  std::u16string back = ke::utf8_decode(utf8.data(), utf8.size(), &invalid);
  if (back != wide || invalid) std::abort();

  // The same bytes up to their first NUL, and back to the ANSI code page.
  std::string terminated(bytes, length);
  (void)ke::decode_text(code_page, terminated.c_str(), -1);
  const char* ansi = ke::wide_to_ansi_temp(back.c_str());
  if (!ansi) std::abort();
  return 0;
}
