// Process entry. Answers --version and --help; the full start-up sequence lands with the
// session issue.
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kBuildTitle = "Kestrune 1.3.1 BETA (build 380)";

constexpr const char* kHelp =
    "Usage: kestrune [switches] [FILE.torrent | URL]\n"
    "\n"
    "Switches (recognised in this order; case does not matter):\n"
    "  /ANSI, --ansi                 narrow-character compatibility mode\n"
    "  /AUTOMATION, --automation     run headless, controlled through the automation socket\n"
    "  /MINIMIZED, --minimized       start with the main window minimised\n"
    "  /AUTOUPDATE PATH, --autoupdate PATH\n"
    "                                run the self-update installer step with PATH and exit\n"
    "  /BIGDUMP, --bigdump           write full crash dumps\n"
    "  /DIRECTORY DIR, --directory DIR\n"
    "                                save the torrent given on the command line into DIR\n"
    "  /RECOVER [DUMP], --recover [DUMP]\n"
    "                                crash-recovery start\n"
    "  --help                        print this text and exit\n"
    "  --version                     print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", kBuildTitle);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || strcasecmp(argv[i], "/?") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  std::fputs(kHelp, stdout);
  return 0;
}
