// kestrune-cli COMMAND ARGS...: the dispatcher. Add a command by writing its run function in
// a file of its own and listing it in kCommands.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "platform/fs.h"

namespace ke::cli {
namespace {

constexpr const char* kVersion = "1.3.1";

// The order here is the order of the usage text. Lookups compare the exact name, so each name must
// be unique.
constexpr Command kCommands[] = {
    {"info", "[--json] FILE.torrent...", "show what .torrent files describe", run_info},
    {"bdecode", "FILE", "pretty-print any bencoded file (resume.dat, settings.dat, ...)",
     run_bdecode},
    {"verify", "FILE.torrent SAVE_PATH", "hash-check a torrent's data on disk", run_verify},
    {"download",
     "FILE.torrent SAVE_DIR [--peer ADDR:PORT]... [--bind ADDR] [--port N] [--seed]\n"
     "           [--proxy KIND://HOST:PORT] [--dht] [--dht-bootstrap HOST:PORT] [--config DIR]\n"
     "           [--set KEY=VALUE]... [-v]",
     "download a torrent (checking what is there first), then exit or --seed", run_download},
    {"create", "SOURCE -o FILE.torrent [-t URL]... [-c COMMENT] [-p] [-l PIECE_SIZE] [-f]",
     "make a .torrent of a file or folder (-t \"\" starts a new tracker tier)", run_create},
    {"scrape", "FILE.torrent...", "ask the torrents' trackers for their swarm counts", run_scrape},
};

// Each command takes two lines: its name padded to eight columns with its arguments, then its
// summary on an indented line below.
void print_usage(FILE* out) {
  std::fprintf(out, "usage: kestrune-cli COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const Command& c : kCommands) {
    std::fprintf(out, "  %-8s %s\n           %s\n", c.name, c.arguments, c.summary);
  }
  std::fprintf(out, "\n  --help     show this text\n  --version  show the version\n");
}

}  // namespace

// For a command found in kCommands, the message is followed by that command's own usage line; any
// other name, such as the empty one passed by main, gets a bare message and the full usage. Both
// paths return kExitUsage.
int usage_error(const char* command, const char* message) {
  for (const Command& c : kCommands) {
    if (std::strcmp(c.name, command) == 0) {
      std::fprintf(stderr, "kestrune-cli %s: %s\nusage: kestrune-cli %s %s\n", command,
                   message, c.name, c.arguments);
      return kExitUsage;
    }
  }
  std::fprintf(stderr, "kestrune-cli: %s\n", message);
  print_usage(stderr);
  return kExitUsage;
}

}  // namespace ke::cli

int main(int argc, char** argv) {
  using namespace ke::cli;
  // A check of a torrent with many files keeps many of them open.
  (void)ke::fs_raise_descriptor_limit();
  if (argc < 2) {
    print_usage(stderr);
    return kExitUsage;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    print_usage(stdout);
    return kExitOk;
  }
  if (std::strcmp(name, "--version") == 0) {
    std::printf("kestrune-cli %s\n", kVersion);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    // Passing argv + 1 gives the command its own name as argv[0], which is why every run function
    // reads its arguments from index 1.
    if (std::strcmp(c.name, name) == 0) return c.run(argc - 1, argv + 1);
  }
  // The empty name matches no command, so usage_error prints the full usage.
  return usage_error("", "unknown command");
}
