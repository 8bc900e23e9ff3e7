// kestrune-cli info [--json] FILE.torrent...: what each .torrent describes, in a fixed order
// of "key: value" lines, or one JSON object per file.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"
#include "session/metainfo.h"

namespace ke::cli {

namespace {

// One entry per tracker URL: tier is the index of its tier in the torrent's list, counted from 0,
// so a tier with three URLs gives three entries with the same tier number.
struct Tracker {
  size_t tier;
  std::string url;
};
struct File {
  uint64_t size;
  std::string path;
};

// The torrent in output form: every text already in UTF-8.
struct Summary {
  std::string name, info_hash, comment;
  uint64_t total_size;
  uint32_t piece_length, pieces, creation_date;
  bool is_private;
  std::vector<Tracker> trackers;
  std::vector<File> files;
};

// Copies the loaded torrent into output form, turning every UTF-16 text into UTF-8 and flattening
// the tracker tiers into one list in tier order, then URL order.
Summary summarize(const Torrent& t) {
  Summary s;
  s.name = to_utf8(t.storage->name);
  s.info_hash = to_hex(t.info_hash.data(), t.info_hash.size());
  s.comment = to_utf8(t.comment);
  s.total_size = t.storage->total_size;
  s.piece_length = t.piece_length;
  s.pieces = t.num_pieces;
  s.creation_date = t.creation_date;
  s.is_private = (t.options & kOptionPrivate) != 0;
  for (size_t i = 0; i < t.trackers.size(); ++i) {
    for (const std::u16string& url : t.trackers[i]->urls) s.trackers.push_back({i, to_utf8(url)});
  }
  for (const FileEntry& f : t.storage->files) s.files.push_back({f.size, to_utf8(f.path)});
  return s;
}

// Keys come in one fixed order, trackers and files last. Free texts go through one_line so that a
// line break inside a name, comment, URL or path cannot break the one-line-per-key form; the hex
// hash and the numbers need no such pass.
std::string as_text(const Summary& s) {
  std::string out;
  auto line = [&out](const char* key, const std::string& value) {
    out += key;
    out += ": ";
    out += value;
    out += '\n';
  };
  line("name", one_line(s.name));
  line("info_hash", s.info_hash);
  line("total_size", std::to_string(s.total_size));
  line("piece_length", std::to_string(s.piece_length));
  line("pieces", std::to_string(s.pieces));
  line("private", s.is_private ? "1" : "0");
  line("creation_date", std::to_string(s.creation_date));
  line("comment", one_line(s.comment));
  for (const Tracker& t : s.trackers) line("tracker", std::to_string(t.tier) + " " + one_line(t.url));
  for (const File& f : s.files) line("file", std::to_string(f.size) + " " + one_line(f.path));
  return out;
}

// One JSON object on a single line. Every text goes through json_quote, while private is written
// as the number 1 or 0, not as a JSON boolean.
std::string as_json(const Summary& s) {
  std::string out = "{\"name\":" + json_quote(s.name);
  out += ",\"info_hash\":\"" + s.info_hash + "\"";
  out += ",\"total_size\":" + std::to_string(s.total_size);
  out += ",\"piece_length\":" + std::to_string(s.piece_length);
  out += ",\"pieces\":" + std::to_string(s.pieces);
  out += ",\"private\":" + std::string(s.is_private ? "1" : "0");
  out += ",\"creation_date\":" + std::to_string(s.creation_date);
  out += ",\"comment\":" + json_quote(s.comment);
  out += ",\"trackers\":[";
  // A comma goes before every element but the first, so an empty list stays "[]".
  for (size_t i = 0; i < s.trackers.size(); ++i) {
    if (i) out += ',';
    out += "{\"tier\":" + std::to_string(s.trackers[i].tier) +
           ",\"url\":" + json_quote(s.trackers[i].url) + "}";
  }
  out += "],\"files\":[";
  for (size_t i = 0; i < s.files.size(); ++i) {
    if (i) out += ',';
    out += "{\"size\":" + std::to_string(s.files[i].size) +
           ",\"path\":" + json_quote(s.files[i].path) + "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace

// After "--", every argument is a path, even one starting with "-". A lone "-" is always taken as
// a path.
int run_info(int argc, char** argv) {
  bool json = false;
  std::vector<const char*> paths;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (!options_done && std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      return usage_error("info", "unknown option");
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return usage_error("info", "no torrent file given");

  int status = kExitOk;
  bool first = true;
  // A file that fails to load does not stop the rest: its error goes to stderr, the status becomes
  // a failure, and the later files are still printed.
  for (const char* path : paths) {
    std::u16string wide = arg_to_wide(path);
    std::unique_ptr<Torrent> torrent = load_torrent_file(wide);
    if (!torrent) {
      // Flushes what is already written to stdout first, so that the error appears after the
      // output of the files before it.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", to_utf8(load_failure_text(wide)).c_str());
      status = kExitFailure;
      continue;
    }
    Summary s = summarize(*torrent);
    // A blank line separates text blocks and never comes before the first one; JSON objects need
    // none, since each ends with its own newline.
    if (!json && !first) write_out("\n");
    write_out(json ? as_json(s) : as_text(s));
    first = false;
  }
  return status;
}

}  // namespace ke::cli
