// kestrune-cli scrape FILE.torrent...: asks every HTTP tracker of the torrents for its swarm
// counts and prints one line per torrent and tracker:
//   INFO_HASH seeders=N leechers=N completed=N URL
// Torrents that share a tracker are asked in one request (a multi-hash scrape).
//
// Exit status: 0 every tracker answered, 1 a torrent could not be loaded or a tracker failed
// (its text on stderr), 64 a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "session/engine_api.h"

namespace ke::cli {

namespace {

constexpr const char* kName = "scrape";

// Prints the lines; false when any tracker failed.
bool report(const std::vector<ScrapeLine>& lines) {
  bool ok = true;
  for (const ScrapeLine& line : lines) {
    const std::string hash = to_hex(line.id.data(), line.id.size());
    const std::string url = one_line(to_utf8(line.url));
    if (!line.error.empty()) {
      const std::string where = url.empty() ? hash : hash + " " + url;
      std::fprintf(stderr, "kestrune-cli %s: %s: %s\n", kName, where.c_str(),
                   one_line(to_utf8(line.error)).c_str());
      ok = false;
      continue;
    }
    std::printf("%s seeders=%u leechers=%u completed=%u %s\n", hash.c_str(), line.seeds,
                line.leechers, line.completed, url.c_str());
  }
  std::fflush(stdout);
  return ok;
}

}  // namespace

int run_scrape(int argc, char** argv) {
  if (argc < 2) return usage_error(kName, "expected one or more .torrent files");
  std::vector<std::u16string> files;
  for (int i = 1; i < argc; ++i) files.push_back(arg_to_wide(argv[i]));
  std::vector<ScrapeLine> lines;
  std::vector<std::u16string> load_errors;
  if (!engine_scrape(files, &lines, &load_errors)) {
    std::fprintf(stderr, "kestrune-cli %s: the network could not be started\n", kName);
    return kExitFailure;
  }
  for (const std::u16string& error : load_errors)
    std::fprintf(stderr, "kestrune-cli %s: %s\n", kName, to_utf8(error).c_str());
  const bool ok = report(lines) && load_errors.empty();
  return ok ? kExitOk : kExitFailure;
}

}  // namespace ke::cli
