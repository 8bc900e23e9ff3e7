// A stand-in for the program in the self-update test: "--version" prints its version text,
// "/AUTOUPDATE <path>" runs the updater step, and started without arguments (as the updater
// starts the new program) it writes "started" to the file named by $KESTRUNE_TEST_MARKER.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/update_install.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/user_dirs.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("Kestrune 1.3.2 (update test)");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "/AUTOUPDATE") == 0) {
    int result = ke::run_updater(ke::exe_path(), ke::u16(argv[2]), nullptr, nullptr, 50);
    return result == ke::kUpdaterInstalled ? 0 : 1;
  }
  if (const char* marker = std::getenv("KESTRUNE_TEST_MARKER"))
    (void)ke::write_whole_file(ke::u16(marker), "started", 7);
  return 0;
}
