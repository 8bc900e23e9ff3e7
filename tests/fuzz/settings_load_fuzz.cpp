// Settings file images: any bytes must load without faults, and what a load gives must
// survive a save and a second load unchanged (the saved file loads to the same settings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bencode/bencode.h"
#include "session/settings.h"

namespace {

std::string save_image() {
  ke::BencValue dict;
  ke::settings_build(&dict);
  return ke::bencode(dict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ke::BencValue file;
  if (!ke::bdecode_all(data, size, &file)) return 0;
  ke::settings_init();
  ke::settings_apply(&file);
  std::string first = save_image();

  ke::BencValue reread;
  if (!ke::bdecode_all(first.data(), first.size(), &reread)) std::abort();
  ke::settings_init();
  ke::settings_apply(&reread);
  if (save_image() != first) std::abort();
  return 0;
}
