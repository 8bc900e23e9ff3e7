// Compact-allocation downloads with damage and rechecks between them, every choice taken
// from the input (compact_sequence.h): each must end with every piece verified. The unit
// suite runs a fixed set of the same sequences.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/files.h"
#include "platform/fs.h"
#include "session/settings.h"
#include "storage/disk_thread.h"
#include "tests/fuzz/compact_sequence.h"

namespace {

// The data of every run go to one folder under the working directory.
std::u16string prepare() {
  ke::settings_init();
  ke::disk_reset_for_test();
  ke::disk_settings().sleep_ms = 0;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  const std::u16string folder = ke::path_from_native(std::string(cwd) + "/compact_sequence");
  if (!ke::create_directories(folder + u"/")) std::abort();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::u16string folder = prepare();
  ke::test::ChoiceStream choices(data, size);
  const std::string why = ke::test::CompactSequence::run(choices, folder);
  if (!why.empty()) {
    fprintf(stderr, "compact sequence: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
