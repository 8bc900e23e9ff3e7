// kestrune-cli download FILE.torrent SAVE_DIR [options]: one engine session without a
// window. Checks what already lies in SAVE_DIR, downloads the rest from the peers it is
// given and those its trackers name (announcing "started", "completed" and, at exit,
// "stopped"; through --proxy when given), and prints "complete: NAME BYTES bytes in
// SECONDS s" once every wanted piece is verified. With --seed it then keeps seeding until
// SIGINT or SIGTERM. With --dht it joins the DHT (through --dht-bootstrap HOST:PORT when
// given, else the usual router) to find peers and announce itself.
//
// Nothing is kept or written outside SAVE_DIR unless --config names a settings folder.
//
// Exit status: 0 complete (or seeding ended by a signal), 1 an error (with its text),
// 64 a usage error, 128 + the signal number when a signal came before completion
// (130 for SIGINT).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "net/ipv4.h"
#include "peer/peer_connection.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "session/engine_api.h"
#include "session/settings.h"

namespace ke::cli {

namespace {

constexpr const char* kName = "download";

volatile sig_atomic_t g_signal = 0;

void on_signal(int signo) {
  g_signal = signo;
}

struct Peer {
  uint32_t ip;
  uint16_t port;
};

struct Options {
  const char* torrent = nullptr;
  const char* save_dir = nullptr;
  std::vector<Peer> peers;
  bool seed = false;
  bool dht = false;
  const char* dht_bootstrap = nullptr;  // the first DHT contact instead of the router
  bool verbose = false;
  const char* config = nullptr;
  EngineConfig engine;
};

// stderr is shared by the progress line and the echoed log lines (any thread).
std::mutex g_stderr_lock;
bool g_stderr_tty = false;
bool g_progress_shown = false;  // a progress line is on the terminal and must be cleared

void clear_progress_line() {
  if (g_stderr_tty && g_progress_shown) std::fputs("\r\033[K", stderr);
  g_progress_shown = false;
}

void echo_log_line(std::u16string_view line) {
  std::lock_guard<std::mutex> lock(g_stderr_lock);
  clear_progress_line();
  std::fprintf(stderr, "%s\n", one_line(to_utf8(line)).c_str());
}

bool parse_ip(const char* text, uint32_t* ip) {
  bool valid = false;
  *ip = parse_ipv4(std::string_view(text), &valid);
  return valid;
}

bool parse_port(std::string_view text, long lowest, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lowest || v > 65535) return false;
  *port = uint16_t(v);
  return true;
}

// ADDR:PORT with a dotted IPv4 address and a port of 1..65535.
bool parse_peer(const char* text, Peer* peer) {
  const char* colon = std::strrchr(text, ':');
  if (!colon) return false;
  const std::string addr(text, colon);
  return parse_ip(addr.c_str(), &peer->ip) && parse_port(colon + 1, 1, &peer->port);
}

// HOST:PORT with a dotted address or a host name and a port of 1..65535.
bool valid_contact(const char* text) {
  const char* colon = std::strrchr(text, ':');
  if (!colon || colon == text) return false;
  for (const char* c = text; c < colon; ++c) {
    const bool name_char = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                           (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
    if (!name_char) return false;
  }
  uint16_t port = 0;
  return parse_port(colon + 1, 1, &port);
}

// KIND://HOST:PORT, KIND one of socks4, socks5, connect (HTTP CONNECT), http (plain HTTP
// proxy): the proxy_type setting's number for the kind, and "HOST:PORT" for `proxy`.
bool parse_proxy(std::string_view text, std::string* type, std::string* host_port) {
  constexpr std::string_view kKinds[] = {"socks4", "socks5", "connect", "http"};
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view rest = text.substr(sep + 3);
  const size_t colon = rest.rfind(':');
  uint16_t port = 0;
  if (colon == std::string_view::npos || colon == 0 ||
      !parse_port(rest.substr(colon + 1), 1, &port))
    return false;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    if (text.substr(0, sep) != kKinds[i]) continue;
    *type = std::to_string(i);
    host_port->assign(rest);
    return true;
  }
  return false;
}

// Fills *o from the arguments; a non-zero result is the exit status of a usage error.
int parse_arguments(int argc, char** argv, Options* o) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--seed") {
      o->seed = true;
    } else if (a == "--dht") {
      o->dht = true;
    } else if (a == "-v" || a == "--verbose") {
      o->verbose = true;
    } else if (a == "--peer" || a == "--bind" || a == "--port" || a == "--config" || a == "--set" ||
               a == "--proxy" || a == "--dht-bootstrap") {
      if (!has_value) return usage_error(kName, (std::string(a) + " needs a value").c_str());
      const char* v = argv[++i];
      if (a == "--peer") {
        Peer p{};
        if (!parse_peer(v, &p)) return usage_error(kName, "--peer wants ADDR:PORT (IPv4)");
        o->peers.push_back(p);
      } else if (a == "--bind") {
        uint32_t ip = 0;
        if (!parse_ip(v, &ip)) return usage_error(kName, "--bind wants an IPv4 address");
        o->engine.settings.emplace_back("net.bind_ip", v);
      } else if (a == "--port") {
        uint16_t port = 0;
        if (!parse_port(v, 0, &port)) return usage_error(kName, "--port wants 0..65535");
        o->engine.settings.emplace_back("bind_port", v);
      } else if (a == "--dht-bootstrap") {
        if (!valid_contact(v)) return usage_error(kName, "--dht-bootstrap wants HOST:PORT");
        o->dht = true;
        o->dht_bootstrap = v;
      } else if (a == "--config") {
        o->config = v;
      } else if (a == "--proxy") {
        std::string type, host_port;
        if (!parse_proxy(v, &type, &host_port))
          return usage_error(kName, "--proxy wants socks4|socks5|connect|http://HOST:PORT");
        o->engine.settings.emplace_back("proxy_type", type);
        o->engine.settings.emplace_back("proxy", host_port);
      } else {
        const char* eq = std::strchr(v, '=');
        if (!eq || eq == v) return usage_error(kName, "--set wants KEY=VALUE");
        std::string key(v, eq);
        if (settings_find(key) < 0) return usage_error(kName, ("unknown setting " + key).c_str());
        o->engine.settings.emplace_back(std::move(key), eq + 1);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error(kName, ("unknown option " + std::string(a)).c_str());
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) return usage_error(kName, "expected a .torrent file and a folder");
  // The DHT only when asked for, whatever a settings folder says; a --set may still turn it on.
  o->engine.settings.insert(o->engine.settings.begin(), {"dht", o->dht ? "1" : "0"});
  o->torrent = positional[0];
  o->save_dir = positional[1];
  return 0;
}

int fail(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(g_stderr_lock);
  clear_progress_line();
  std::fprintf(stderr, "kestrune-cli download: %s\n", one_line(to_utf8(text)).c_str());
  return kExitFailure;
}

std::string size_str(uint64_t bytes) {
  char16_t buffer[64];
  (void)size_text(buffer, true, bytes);
  return to_utf8(buffer);
}
std::string speed_str(uint64_t rate) {
  char16_t buffer[64];
  (void)speed_text(buffer, rate);
  return to_utf8(buffer);
}

// Progress on stderr: one line rewritten in place on a terminal (five times a second),
// plain lines every five seconds otherwise.
class Progress {
 public:
  void show(const TorrentSnapshot& s) {
    const uint64_t tick = clock_tick_ms();
    if (shown_ && tick - last_tick_ < (g_stderr_tty ? 200u : 5000u)) return;
    shown_ = true;
    last_tick_ = tick;
    std::string line;
    if (s.checking) {
      const unsigned percent =
          s.num_pieces ? unsigned(uint64_t(s.checked) * 100 / s.num_pieces) : 0;
      line = "checking " + std::to_string(percent) + "%";
    } else {
      char16_t eta[64] = u"-";
      if (s.eta >= 0) (void)duration_text(eta, uint64_t(s.eta));
      line = std::to_string(s.progress / 10) + "." + std::to_string(s.progress % 10) + "% " +
             size_str(s.done_bytes) + "/" + size_str(s.wanted_size) + "  down " +
             speed_str(s.down_rate) + "  up " + speed_str(s.up_rate) + "  peers " +
             std::to_string(s.peers.connected_peers + s.peers.connected_seeds) + "  left " +
             to_utf8(eta);
    }
    std::lock_guard<std::mutex> lock(g_stderr_lock);
    if (g_stderr_tty) {
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      g_progress_shown = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
  }

 private:
  bool shown_ = false;
  uint64_t last_tick_ = 0;
};

// Signals reach only the thread that waits for them here: the engine's threads start with
// them blocked.
void block_signals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Runs the session until completion (and, with --seed, until a signal). The exit status.
int run_session(const Options& o, const TorrentId& id) {
  const uint64_t started = clock_tick_ms();
  Progress progress;
  bool complete = false;
  for (;;) {
    TorrentSnapshot s;
    if (!engine_snapshot(id, &s)) return fail(u"the torrent left the list");
    if (!s.error_text.empty()) return fail(s.error_text);
    if (!complete && s.complete && !s.checking) {
      complete = true;
      const double seconds = double(clock_tick_ms() - started) / 1000.0;
      {
        std::lock_guard<std::mutex> lock(g_stderr_lock);
        clear_progress_line();
      }
      std::printf("complete: %s %llu bytes in %.1f s\n", one_line(to_utf8(s.name)).c_str(),
                  static_cast<unsigned long long>(s.wanted_size), seconds);
      std::fflush(stdout);
      if (!o.seed) return kExitOk;
    }
    if (g_signal) return complete ? kExitOk : 128 + int(g_signal);
    if (!complete) progress.show(s);
    engine_wait(100);
  }
}

}  // namespace

int run_download(int argc, char** argv) {
  Options o;
  if (const int usage = parse_arguments(argc, argv, &o)) return usage;
  g_stderr_tty = ::isatty(2) == 1;
  if (o.config) {
    o.engine.settings_dir = arg_to_wide(o.config);
    if (!fs_is_dir(o.engine.settings_dir)) return fail(o.engine.settings_dir + u": not a folder");
  }
  const std::u16string save_dir = arg_to_wide(o.save_dir);
  if (!fs_is_dir(save_dir) && (!create_directories(save_dir + u"/") || !fs_is_dir(save_dir)))
    return fail(save_dir + u": cannot create the folder");
  if (o.verbose) {
    log_set_echo(echo_log_line);
    // Peer lines too, except the ones written for every block.
    peer_log_mask = ~(kLogRequesting | kLogSendPiece | kLogGotRequest | kLogGotPiece);
  }

  if (o.dht_bootstrap) {
    // The DHT's router is this contact for the whole run.
    setenv("KESTRUNE_DHT_ROUTER", o.dht_bootstrap, 1);
    endpoints_reload();
  }
  install_signal_handlers();
  block_signals(true);
  std::u16string error;
  const int started = engine_start(o.engine, &error);
  block_signals(false);
  if (started != 0) return fail(error);

  int status;
  const EngineInfo info = engine_info();
  TorrentId id{};
  AddOptions add;
  add.save_path = save_dir;
  add.force_start = true;
  if (!info.listening) {
    char16_t ip[16];
    (void)format_ipv4(ip, info.listen_ip);
    status = fail(std::u16string(u"cannot listen on ") + ip + u":" +
                  u16(std::to_string(g_settings.bind_port)));
  } else {
    char ip[16];
    (void)format_ipv4(ip, info.listen_ip);
    std::printf("listening: %s:%u\n", ip, unsigned(info.listen_port));
    std::fflush(stdout);
    if (!engine_add_torrent(arg_to_wide(o.torrent), add, &id, &error)) {
      status = fail(error);
    } else {
      for (const Peer& p : o.peers) (void)engine_add_peer(id, p.ip, p.port);
      status = run_session(o, id);
    }
  }
  engine_stop();
  log_set_echo(nullptr);
  std::fflush(stdout);
  return status;
}

}  // namespace ke::cli
