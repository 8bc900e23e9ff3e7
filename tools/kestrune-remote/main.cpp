// kestrune-remote: drives a running Kestrune through its control socket.
//
//   kestrune-remote [--socket PATH] [--json] COMMAND ARGUMENTS
//
// Exit status: 0 success, 1 a failure the instance reported (with its meaning), 64 a
// usage error, 69 when no instance answers.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.h"
#include "list_format.h"
#include "platform/user_dirs.h"
#include "session/control_socket.h"

namespace ke::remote {

namespace {

// Every run_* helper returns 0 on success or one of these codes, which is why the callers write
// "if (const int rc = ...) return rc" to pass any nonzero code straight up.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;        // EX_USAGE
constexpr int kExitUnavailable = 69;  // EX_UNAVAILABLE
// A request may make the instance add a torrent or hash-check; allow it time.
constexpr uint32_t kRequestTimeoutMs = 30000;

// Printed to stderr after a message by usage(), and to stdout on its own for --help.
constexpr const char* kUsage =
    "usage: kestrune-remote [--socket PATH] [--json] COMMAND\n"
    "  add FILE|URL [--dir DIR]       add a .torrent (a file, or fetched from an http:// URL)\n"
    "  list                           the torrents: handle, name, size, done, status, rates\n"
    "  start|stop|pause|remove HANDLE...\n"
    "                                 act on torrents (remove deletes the data too)\n"
    "  get KEY                        a setting's value\n"
    "  set KEY VALUE                  change a setting (takes effect on apply)\n"
    "  apply                          apply the settings\n"
    "  show|hide                      show or hide the window\n"
    "  exit                           end the instance\n"
    "  rss add NAME URL               follow a feed (prints its id)\n"
    "  rss list                       the feeds and the filters\n"
    "  rss filter add NAME [--dir DIR] [--episodes SPEC] [--quality Q[,Q...]] [--label L]\n"
    "                 [--feed ID]     download the releases of a show (prints the filter's "
    "number)\n"
    "  rss history                    what the filters downloaded\n"
    "  rss update                     fetch every feed now\n"
    "--json prints list and get as JSON. Without --socket the instance of the default\n"
    "settings folder ($XDG_CONFIG_HOME/kestrune) is used.\n";

// Values for the request's command field. kAct carries its action in the argument field (1 start,
// 2 stop, 3 pause, 4 remove, as run sends them), and kShow carries the show mode there. The rss
// commands use the kAuto* codes instead.
enum Command : int32_t {
  kExit = 1,
  kAdd = 2,
  kAct = 3,
  kList = 4,
  kGet = 5,
  kSet = 6,
  kApply = 7,
  kShow = 8,
  kAddUrl = 9,
};

// Always returns kExitUsage, so a caller can simply write return usage(...).
int usage(const char* message) {
  std::fprintf(stderr, "kestrune-remote: %s\n%s", message, kUsage);
  return kExitUsage;
}

// Codes not listed here fall back to a generic message; report prints the number next to it in
// either case.
const char* result_meaning(int32_t result) {
  switch (result) {
    case kAutoNoSuchTorrent:
      return "no torrent has that handle";
    case kAutoReplyFile:
      return "the instance could not write its reply";
    case kAutoUnknown:
      return "the instance does not know that command or setting";
    case kAutoInvalid:
      return "the instance refused a value (feed, episodes or quality)";
    default:
      return "the instance reported a failure";
  }
}

// sockets is either the single --socket path or the two paths from default_sockets, so it is never
// empty when send runs.
struct Remote {
  std::vector<std::string> sockets;  // tried in order
  std::string used;                  // the one that answered
};

// Sends one request. kExitOk with *result, or kExitUnavailable after saying so.
int send(Remote& remote, const AutomationRequest& request, int32_t* result) {
  // The request is packed into a fixed-size record. A text too long for it is treated as a usage
  // error (exit 64) before any socket is tried.
  uint8_t record[kAutomationRecordSize];
  if (!encode_automation_request(request, record)) return usage("an argument is too long");
  bool stalled = false;
  // The first path that answers ends the search and is recorded in used. kNoAnswer sets stalled
  // and moves on to the next path, so the final message can tell a hung instance apart from none
  // running.
  for (const std::string& path : remote.sockets) {
    switch (send_control_message(path, kAutomationCode, record, sizeof record, kRequestTimeoutMs,
                                 result)) {
      case SendStatus::kAnswered:
        remote.used = path;
        return kExitOk;
      case SendStatus::kNoAnswer:
        stalled = true;
        break;
      case SendStatus::kNoInstance:
        break;
    }
  }
  // The message names only the first path, even when several were tried.
  std::fprintf(stderr, "kestrune-remote: %s at %s\n",
               stalled ? "the instance did not answer" : "no instance is running",
               remote.sockets.front().c_str());
  return kExitUnavailable;
}

// kAutoOk maps to exit 0; any other result is printed with its meaning and number and maps to 1.
int report(int32_t result) {
  if (result == kAutoOk) return kExitOk;
  std::fprintf(stderr, "kestrune-remote: %s (%d)\n", result_meaning(result), int(result));
  return kExitFailure;
}

// A fresh empty file for the instance's reply (the record holds at most 31 bytes of path).
class ReplyFile {
 public:
  // mkstemp creates the file, and its descriptor is closed because only the path goes into the
  // request. The 27-character name fits the record's 31 bytes. On failure path_ stays empty, which
  // run_with_reply checks before sending.
  ReplyFile() {
    char name[] = "/tmp/kestrune-remote.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) {
      ::close(fd);
      path_ = name;
    }
  }
  // The file is deleted here, so the reply must be read before the ReplyFile goes out of scope;
  // run_with_reply copies it into *reply first.
  ~ReplyFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  // Reads the whole file in 4096-byte chunks. A file that cannot be opened gives an empty string.
  [[nodiscard]] std::string read() const {
    std::string text;
    if (FILE* f = std::fopen(path_.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  std::string path_;
};

// A relative path is prefixed with this process's working directory, so "a.torrent" run from /srv
// is sent as "/srv/a.torrent". If getcwd fails, the path is sent unchanged.
std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool is_url(std::string_view text) {
  return text.size() > 7 && (text.substr(0, 7) == "http://" || text.substr(0, 7) == "HTTP://");
}

// Accepts at most 10 characters, so "4294967296" passes the length test and is then refused by the
// UINT32_MAX check. Zero is refused, and a leading '-' is refused because strtoul would wrap it to
// a large value.
bool parse_handle(const std::string& text, uint32_t* handle) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || v == 0 || v > UINT32_MAX || text[0] == '-') return false;
  *handle = uint32_t(v);
  return true;
}

// --dir may appear before or after the target, and a repeated --dir keeps the last one. Only one
// non-option argument is allowed.
int run_add(Remote& remote, const std::vector<std::string>& args) {
  std::string target, dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dir") {
      if (i + 1 >= args.size()) return usage("--dir needs a folder");
      dir = absolute(args[++i]);
    } else if (target.empty()) {
      target = args[i];
    } else {
      return usage("add takes one file or URL");
    }
  }
  if (target.empty()) return usage("add needs a file or URL");
  AutomationRequest q;
  // A URL is sent as given with kAddUrl; a file is made absolute and sent with kAdd.
  const bool url = is_url(target);
  q.command = url ? kAddUrl : kAdd;
  q.text_a = url ? target : absolute(target);
  q.text_b = dir;
  int32_t result = 0;
  if (const int rc = send(remote, q, &result)) return rc;
  // For a URL the result is a status code. For a file, a positive result is the new torrent's
  // handle and is printed, while zero or a negative result means failure.
  if (url) return report(result);
  if (result <= 0) {
    std::fprintf(stderr, "kestrune-remote: the instance could not add %s (see its log)\n",
                 q.text_a.c_str());
    return kExitFailure;
  }
  std::printf("%d\n", int(result));
  return kExitOk;
}

// Every handle is checked before any request goes out, so one bad argument sends nothing. After
// that, one request goes per handle. A refused handle is reported and the loop continues, while an
// unreachable instance ends it at once.
int run_act(Remote& remote, int32_t action, const std::vector<std::string>& args) {
  if (args.empty()) return usage("give at least one handle");
  std::vector<uint32_t> handles;
  for (const std::string& a : args) {
    uint32_t h = 0;
    if (!parse_handle(a, &h)) return usage(("not a handle: " + a).c_str());
    handles.push_back(h);
  }
  int status = kExitOk;
  for (uint32_t h : handles) {
    AutomationRequest q;
    q.command = kAct;
    q.argument = action;
    q.handle = h;
    int32_t result = 0;
    if (const int rc = send(remote, q, &result)) return rc;
    if (result != kAutoOk) {
      std::fprintf(stderr, "kestrune-remote: %u: %s\n", h, result_meaning(result));
      status = kExitFailure;
    }
  }
  return status;
}

// q is taken by value because reply_file is set on this copy.
int run_with_reply(Remote& remote, AutomationRequest q, std::string* reply) {
  ReplyFile file;
  if (file.path().empty()) {
    std::perror("kestrune-remote: cannot create a reply file");
    return kExitFailure;
  }
  q.reply_file = file.path();
  int32_t result = 0;
  if (const int rc = send(remote, q, &result)) return rc;
  // The reply file is read only after the instance reports success.
  if (result != kAutoOk) return report(result);
  *reply = file.read();
  return kExitOk;
}

int run_list(Remote& remote, bool json) {
  AutomationRequest q;
  q.command = kList;
  std::string reply;
  if (const int rc = run_with_reply(remote, q, &reply)) return rc;
  std::vector<Row> rows;
  if (!parse_list_reply(reply, &rows)) {
    std::fputs("kestrune-remote: the instance sent a list that cannot be read\n", stderr);
    return kExitFailure;
  }
  std::fputs((json ? format_json(rows) : format_table(rows)).c_str(), stdout);
  return kExitOk;
}

int run_get(Remote& remote, const std::string& key, bool json) {
  AutomationRequest q;
  q.command = kGet;
  q.text_a = key;
  std::string value;
  if (const int rc = run_with_reply(remote, q, &value)) return rc;
  // With --json both key and value are escaped as JSON strings. Without it the raw value is
  // printed, and printf stops at any NUL inside it.
  if (json)
    std::printf("{\"key\": %s, \"value\": %s}\n", json_string(key).c_str(),
                json_string(value).c_str());
  else
    std::printf("%s\n", value.c_str());
  return kExitOk;
}

int run_simple(Remote& remote, int32_t command, int32_t argument, const std::string& a = {},
               const std::string& b = {}) {
  AutomationRequest q;
  q.command = command;
  q.argument = argument;
  q.text_a = a;
  q.text_b = b;
  int32_t result = 0;
  if (const int rc = send(remote, q, &result)) return rc;
  return report(result);
}

// A request whose positive result is a number to print (a feed's ident, a filter's number).
int run_numbered(Remote& remote, const AutomationRequest& q) {
  int32_t result = 0;
  if (const int rc = send(remote, q, &result)) return rc;
  if (result <= 0) return report(result == 0 ? kAutoUnknown : result);
  std::printf("%d\n", int(result));
  return kExitOk;
}

// Lists the instance writes, printed as they come (an empty list is one zero byte).
int run_text_reply(Remote& remote, int32_t command) {
  AutomationRequest q;
  q.command = command;
  std::string reply;
  if (const int rc = run_with_reply(remote, q, &reply)) return rc;
  // A lone NUL byte means an empty list and prints nothing. Otherwise fputs prints up to the first
  // NUL.
  if (reply != std::string(1, '\0')) std::fputs(reply.c_str(), stdout);
  return kExitOk;
}

// A feed id must also fit in int32, because it travels in the signed argument field, where -1
// means any feed.
bool parse_feed(const std::string& text, int32_t* feed) {
  uint32_t v = 0;
  if (!parse_handle(text, &v) || v > INT32_MAX) return false;
  *feed = int32_t(v);
  return true;
}

// Options and the one name may come in any order. The episodes, quality and label join the name in
// text_a, the directory goes in text_b, and the feed goes in argument.
int run_rss_filter_add(Remote& remote, const std::vector<std::string>& args) {
  RssFilterText fields;
  AutomationRequest q;
  q.command = kAutoRssAddFilter;
  q.argument = -1;  // any feed
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Any argument starting with "--" is taken as an option, so a name cannot start with "--".
    if (a.starts_with("--")) {
      if (i + 1 >= args.size()) return usage((a + " needs a value").c_str());
      const std::string& v = args[++i];
      if (a == "--dir")
        q.text_b = absolute(v);
      else if (a == "--episodes")
        fields.episodes = v;
      else if (a == "--quality")
        fields.quality = v;
      else if (a == "--label")
        fields.label = v;
      else if (a == "--feed") {
        if (!parse_feed(v, &q.argument)) return usage(("not a feed id: " + v).c_str());
      } else
        return usage(("unknown option " + a).c_str());
    } else if (fields.name.empty()) {
      fields.name = a;
    } else {
      return usage("rss filter add takes one name");
    }
  }
  if (fields.name.empty()) return usage("rss filter add needs a name");
  if (!join_rss_filter_text(fields, &q.text_a))
    return usage("the name, episodes, quality and label are too long or hold a line break");
  return run_numbered(remote, q);
}

// args is taken by value because the subcommand words are erased from it.
int run_rss(Remote& remote, std::vector<std::string> args) {
  if (args.empty()) return usage("rss needs add, list, filter add, history or update");
  const std::string sub = args.front();
  args.erase(args.begin());
  if (sub == "add") {
    if (args.size() != 2) return usage("rss add NAME URL");
    AutomationRequest q;
    q.command = kAutoRssAddFeed;
    q.text_a = args[0];
    q.text_b = args[1];
    return run_numbered(remote, q);
  }
  if (sub == "filter") {
    if (args.empty() || args.front() != "add") return usage("rss filter add NAME [options]");
    args.erase(args.begin());
    return run_rss_filter_add(remote, args);
  }
  if (sub == "list") return args.empty() ? run_text_reply(remote, kAutoRssList) : usage("rss list");
  if (sub == "history")
    return args.empty() ? run_text_reply(remote, kAutoRssHistory) : usage("rss history");
  if (sub == "update")
    return args.empty() ? run_simple(remote, kAutoRssUpdate, 0) : usage("rss update");
  return usage(("unknown rss command " + sub).c_str());
}

// Both paths come from the same config_home() + "/kestrune/" folder, with the flag true first.
// send tries them in that order.
std::vector<std::string> default_sockets() {
  std::u16string dir = config_home();
  dir += u"/kestrune/";
  return {instance_socket_path(dir, true), instance_socket_path(dir, false)};
}

// Window show modes of the show request.
constexpr int32_t kShowHide = 0;
constexpr int32_t kShowNormal = 1;

// Global options are taken out wherever they appear, before or after the command. A repeated
// --socket keeps the last path, and --help ends the run before any command is checked.
int run(int argc, char** argv) {
  Remote remote;
  bool json = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--socket") {
      if (i + 1 >= argc) return usage("--socket needs a path");
      remote.sockets = {argv[++i]};
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else {
      args.emplace_back(a);
    }
  }
  if (args.empty()) return usage("no command given");
  if (remote.sockets.empty()) remote.sockets = default_sockets();
  const std::string command = args.front();
  args.erase(args.begin());
  // Commands with a fixed argument count use expect to demand that exact count.
  auto expect = [&](size_t n) { return args.size() == n; };
  if (command == "add") return run_add(remote, args);
  // The action number becomes the request's argument for each handle.
  if (command == "start") return run_act(remote, 1, args);
  if (command == "stop") return run_act(remote, 2, args);
  if (command == "pause") return run_act(remote, 3, args);
  if (command == "remove") return run_act(remote, 4, args);
  if (command == "list") return expect(0) ? run_list(remote, json) : usage("list takes nothing");
  if (command == "get") return expect(1) ? run_get(remote, args[0], json) : usage("get KEY");
  if (command == "set")
    return expect(2) ? run_simple(remote, kSet, 0, args[0], args[1]) : usage("set KEY VALUE");
  if (command == "apply") return expect(0) ? run_simple(remote, kApply, 0) : usage("apply");
  if (command == "show") return expect(0) ? run_simple(remote, kShow, kShowNormal) : usage("show");
  if (command == "hide") return expect(0) ? run_simple(remote, kShow, kShowHide) : usage("hide");
  if (command == "rss") return run_rss(remote, args);
  if (command == "exit") return expect(0) ? run_simple(remote, kExit, 0) : usage("exit");
  return usage(("unknown command " + command).c_str());
}

}  // namespace

}  // namespace ke::remote

int main(int argc, char** argv) {
  return ke::remote::run(argc, argv);
}
