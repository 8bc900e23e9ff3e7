// kestrune-cli create SOURCE -o FILE.torrent [-t URL]... [-c COMMENT] [-p] [-l PIECE_SIZE] [-f]:
// makes a .torrent of a file or a folder with the engine's own maker, hashing on the disk
// thread of an engine brought up without the network. Progress goes to stderr, the info-hash to stdout.
//
// -t is repeatable: the URLs of one tier follow each other, -t "" starts the next tier.
// -l takes bytes or a K/M suffix (a power of two from 16K to 16M); without it the size
// follows the program's rule. An existing FILE is replaced only with -f.
//
// Exit status: 0 made, 1 an error (with its text), 64 a usage error. Ctrl-C cancels: the
// jobs in flight drain and nothing is written.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bencode/bencode.h"
#include "cli.h"
#include "foundation/format.h"
#include "foundation/sha1.h"
#include "foundation/ui_strings.h"
#include "maker/maker.h"
#include "net/error_text.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "session/engine_api.h"

namespace ke::cli {

namespace {

struct CreateArgs {
  const char* source = nullptr;
  const char* output = nullptr;
  MakerOptions options;
  uint32_t piece_length = 0;  // 0: automatic
  bool force = false;
};

// "262144", "256K", "1M" (K and M are binary); 0 when it is not a number of that form.
uint64_t parse_size(const char* text) {
  char* end = nullptr;
  if (*text < '0' || *text > '9') return 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  uint64_t unit = 1;
  if (*end == 'K' || *end == 'k') {
    unit = 1024;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    unit = 1024 * 1024;
    ++end;
  }
  if (*end != '\0' || n > (uint64_t(1) << 40)) return 0;
  return n * unit;
}

// The usage error's text, or null when the arguments are whole.
const char* parse_args(int argc, char** argv, CreateArgs* a) {
  bool first_tracker = true;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      if (a->source) return "expected one source";
      a->source = arg;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_done = true;
      continue;
    }
    if (std::strcmp(arg, "-p") == 0) {
      a->options.private_torrent = true;
      continue;
    }
    if (std::strcmp(arg, "-f") == 0) {
      a->force = true;
      continue;
    }
    const bool takes_value = std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "-t") == 0 ||
                             std::strcmp(arg, "-c") == 0 || std::strcmp(arg, "-l") == 0;
    if (!takes_value) return "unknown option";
    if (i + 1 >= argc) return "an option lacks its value";
    const char* value = argv[++i];
    switch (arg[1]) {
      case 'o':
        a->output = value;
        break;
      case 't':
        if (!first_tracker) a->options.trackers += u'\n';
        a->options.trackers += arg_to_wide(value);
        first_tracker = false;
        break;
      case 'c':
        a->options.comment = arg_to_wide(value);
        break;
      case 'l': {
        const uint64_t size = parse_size(value);
        if (!valid_piece_length(size)) return "the piece size must be a power of two from 16K to 16M";
        a->piece_length = uint32_t(size);
        break;
      }
    }
  }
  if (!a->source) return "expected a source file or folder";
  if (!a->output || !*a->output) return "expected -o FILE.torrent";
  return nullptr;
}

// The source as an absolute path without "." and ".." parts, so that its name is the real
// folder's or file's name even for "." or "dir/..".
std::u16string absolute_source(const char* source) {
  if (!*source) return std::u16string();
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(source, ec);
  if (ec) p = source;
  return arg_to_wide(p.lexically_normal().string().c_str());
}

int fail(const std::u16string& text) {
  std::fprintf(stderr, "kestrune-cli create: %s\n", one_line(to_utf8(text)).c_str());
  return kExitFailure;
}

// "PATH: the system's text for the code".
std::u16string error_on(const MakerError& e) {
  std::u16string text = e.path;
  text += u": ";
  text += error_text(e.code);
  return text;
}

int listing_failure(MakerListResult r, const MakerError& e, const std::u16string& source) {
  switch (r) {
    case kMakerNoSource:
      return fail(ui_text(21));
    case kMakerNotFound:
      return fail(wformat_alloc(ui_text(26), source.c_str()));
    case kMakerWalkFailed:
      return fail(error_on(e));
    case kMakerDeclined:  // not asked here
    case kMakerZeroSize:
      return fail(ui_text(18));
    case kMakerTooLarge:
      return fail(u"The data is too large for one torrent (1 TiB or more).");
    case kMakerListed:
      break;
  }
  return kExitOk;
}

// Hashing progress on stderr.
void show_progress(ProgressLine& line, const TorrentMaker& m, bool last) {
  if (!line.due(last)) return;
  const uint32_t done = last ? m.piece_count : maker_pieces_done(m);
  const unsigned percent = last ? 100 : maker_progress(m);
  line.print(last, "hashing: %u/%u pieces (%u%%)", done, m.piece_count, percent);
}

TorrentMaker* g_running = nullptr;

extern "C" void on_interrupt(int) {
  // Only an atomic store: safe in a signal handler.
  if (g_running) maker_cancel(*g_running);
}

std::string info_hash_hex(const std::string& metainfo) {
  BencValue v;
  BencSpan info;
  if (!bdecode(metainfo.data(), metainfo.data() + metainfo.size(), &v, &info) || !info.found())
    return std::string();
  uint8_t digest[kSha1Size];
  sha1_digest(info.begin, info.size(), digest);
  return to_hex(digest, kSha1Size);
}

}  // namespace

int run_create(int argc, char** argv) {
  CreateArgs args;
  if (const char* why = parse_args(argc, argv, &args)) return usage_error("create", why);
  const std::u16string output = arg_to_wide(args.output);
  if (!args.force && fs_exists(output))
    return fail(output + u": the file exists (-f replaces it)");

  const std::u16string source = absolute_source(args.source);
  TorrentMaker m;
  MakerError error;
  const MakerListResult listed = maker_list_source(m, source, nullptr, nullptr, &error);
  if (listed != kMakerListed) return listing_failure(listed, error, source);
  if (!maker_set_piece_length(m, args.piece_length))
    return fail(u"Too many pieces for one torrent: choose a larger piece size (-l).");

  EngineConfig config;
  config.network = false;  // the disk thread alone; engine_wait collects its results
  std::u16string engine_error;
  if (engine_start(config, &engine_error) != 0) return fail(engine_error);
  g_running = &m;
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  maker_start(m);
  ProgressLine progress(stderr);
  while (!maker_drained(m)) {
    engine_wait(50);
    show_progress(progress, m, false);
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  g_running = nullptr;

  const int64_t creation_date = clock_unix_seconds();
  const int outcome = maker_outcome(m);
  if (outcome == 0) show_progress(progress, m, true);
  std::string metainfo;
  const int err = maker_finish(m, args.options, creation_date, output, args.force, &metainfo);
  int status = kExitOk;
  if (outcome == kMakerCancelled || outcome == kMakerClosed) {
    status = fail(u"cancelled; nothing was written");
  } else if (outcome != 0) {
    std::u16string text = ui_text(23);
    text += u" ";
    text += error_on(maker_hash_error(m));
    status = fail(text);
  } else if (err != 0) {
    std::u16string text = wformat_alloc(ui_text(16), output.c_str());
    text += u" ";
    text += error_text(err);
    status = fail(text);
  } else {
    std::printf("%s\n", info_hash_hex(metainfo).c_str());
  }
  std::fflush(stdout);
  engine_stop();
  return status;
}

}  // namespace ke::cli
