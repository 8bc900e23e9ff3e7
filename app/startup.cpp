#include "app/startup.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/ansi.h"
#include "app/automation.h"
#include "app/command_line.h"
#include "app/crash_report.h"
#include "app/desktop_integration.h"
#include "app/instance.h"
#include "app/preferences_host.h"
#include "app/startup_services.h"
#include "app/update_check.h"
#include "app/window_module.h"
#include "foundation/files.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "net/engine.h"
#include "net/network_loop.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"
#include "rss/rss.h"
#include "rss/rss_schedule.h"
#include "session/control_socket.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "session/settings_dir.h"
#include "session/torrent.h"
#include "session/torrent_add.h"
#include "upnp/port_mapping.h"

namespace ke::app {

namespace {

constexpr const char* kHelp =
    "Usage: kestrune [switches] [FILE.torrent]\n"
    "\n"
    "Switches (recognised in this order; case does not matter):\n"
    "  /ANSI, --ansi                 narrow-character compatibility mode\n"
    "  /AUTOMATION, --automation     run without a window, controlled through the socket\n"
    "  /MINIMIZED, --minimized       start with the main window minimised\n"
    "  /AUTOUPDATE PATH, --autoupdate PATH\n"
    "                                run the self-update installer step with PATH and exit\n"
    "  /BIGDUMP, --bigdump           write full crash dumps\n"
    "  /DIRECTORY DIR, --directory DIR\n"
    "                                save the torrent given on the command line into DIR\n"
    "  /RECOVER [DUMP], --recover [DUMP]\n"
    "                                crash-recovery start\n"
    "  --help                        print this text and exit\n"
    "  --version                     print the version and exit\n"
    "\n"
    "Without a display, or with /AUTOMATION, Kestrune runs without a window; drive it\n"
    "with kestrune-remote.\n";

// Woken by signals, finished URL downloads and RSS fetches.
int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

void wake_main_loop() {
  const char c = 'w';
  (void)!::write(g_wake_pipe[1], &c, 1);
}

void on_signal(int signo) {
  g_signal = signo;
  wake_main_loop();
}

void echo_log_line(std::u16string_view line) {
  std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str());
}

// A URL fetched for a quiet add (automation), waiting for the main loop.
struct FetchedTorrent {
  std::u16string path;
  std::u16string folder;
  std::u16string error;  // empty on success
};

struct Program {
  StartupOptions options;
  SettingsDir dir;
  bool headless = true;
  InstanceSocket socket;
  TorrentHandles handles;
  RssState rss;
  bool exit_requested = false;

  // Periodic duties.
  uint64_t next_tick_ms = 0;
  bool first_tick = true;
  uint32_t tick_counter = 0;
  uint64_t statistics_ms = 0;  // tick of the last statistics update
  int64_t tu_base = 0;         // lifetime totals when this run started
  int64_t td_base = 0;
  int64_t autoload_mtime = -1;  // the auto-load folder as last scanned

  std::mutex fetched_lock;
  std::vector<FetchedTorrent> fetched;
};

Program* g_program = nullptr;

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// ---- Port mapping (network thread or the exit routine, engine lock held) ----

void port_mapping_second() {
  upnp_second_tick(g_upnp, g_settings.upnp != 0, listen_port(), upnp_bind_address());
}

void port_mapping_rebound() {
  upnp_listen_port_changed(g_upnp);
}

bool port_mapping_busy_at_exit() {
  return upnp_shutdown(g_upnp, upnp_bind_address());
}

// ---- Adding ----

Torrent* add_quietly(const std::u16string& path, const std::u16string& folder) {
  return add_torrent_file(path, kAddQuiet, folder).torrent;
}

Torrent* rss_add(const std::u16string& path, const std::u16string& directory, bool /*quiet*/) {
  // Without a window every add is quiet.
  Torrent* t = add_quietly(path, directory);
  const WindowCalls* window = window_module();
  if (t && window) {
    std::u16string name;
    {
      EngineLock lock;
      if (t->storage) name = t->storage->name;
    }
    window->notify(3, name);  // "New Download from RSS"
  }
  return t;
}

void on_url_fetched(void* user, const std::u16string& path, const char16_t* error) {
  auto* folder = static_cast<std::u16string*>(user);
  {
    std::lock_guard<std::mutex> lock(g_program->fetched_lock);
    g_program->fetched.push_back({path, *folder, error ? error : u""});
  }
  delete folder;
  wake_main_loop();
}

void download_url(const std::string& url, const std::string& folder) {
  engine_download_to_temp(url, on_url_fetched, new std::u16string(u16(folder)));
}

void add_fetched_torrents(Program& p) {
  std::vector<FetchedTorrent> done;
  {
    std::lock_guard<std::mutex> lock(p.fetched_lock);
    done.swap(p.fetched);
  }
  for (const FetchedTorrent& f : done) {
    if (f.error.empty())
      (void)add_quietly(f.path, f.folder);
    else
      log(u"Error '%s' while downloading URL.", f.error);
    (void)fs_unlink(f.path);
  }
}

// ---- The instance socket ----

void request_exit() {
  g_program->exit_requested = true;
}

void handle_hand_off(const ControlMessage& m) {
  if (const WindowCalls* window = window_module()) {
    window->hand_off(m.file, m.directory);
    return;
  }
  // Without a window there is nothing to activate; an empty hand-off only reached us.
  if (m.file.empty()) return;
  if (!add_quietly(m.file, m.directory)) log(u"Unable to add \"%s\".", m.file);
}

void serve_client(Program& p, int fd) {
  uint32_t code = 0;
  std::vector<uint8_t> payload;
  switch (read_control_message(fd, kClientTimeoutMs, &code, &payload)) {
    case ReadStatus::kFailed:
      return;
    case ReadStatus::kTooLarge:
      write_control_result(fd, kAutoUnknown);
      return;
    case ReadStatus::kOk:
      break;
  }
  ControlMessage m;
  int32_t result = parse_control_message(code, payload.data(), payload.size(), &m);
  if (result == 0) {
    if (m.kind == ControlMessage::kHandOff) {
      handle_hand_off(m);
    } else {
      AutomationHost host;
      host.request_exit = request_exit;
      if (const WindowCalls* window = window_module()) host.show_window = window->show;
      host.download_url = download_url;
      host.rss = &p.rss;
      host.rss_file = settings_path(u"rss.dat");
      result = run_automation_request(m.request, p.handles, host);
    }
  }
  write_control_result(fd, result);
}

void serve_clients(Program& p) {
  for (;;) {
    const int fd = p.socket.accept_client();
    if (fd < 0) return;
    serve_client(p, fd);
    ::close(fd);
  }
}

// ---- Periodic duties ----

void update_statistics(Program& p) {
  const EngineInfo info = engine_info();
  g_settings.td = p.td_base + int64_t(info.total_received);
  g_settings.tu = p.tu_base + int64_t(info.total_sent);
  const uint64_t now_ms = clock_tick_ms();
  g_settings.rt += int64_t((now_ms - p.statistics_ms) / 1000);
  // Whole seconds only: the remainder counts towards the next update.
  p.statistics_ms = now_ms - (now_ms - p.statistics_ms) % 1000;
}

bool has_torrent_ending(std::u16string_view name) {
  constexpr std::u16string_view kEnding = u".torrent";
  return name.size() > kEnding.size() &&
         equal_nocase(name.substr(name.size() - kEnding.size()), kEnding);
}

// Adds every .torrent of the auto-load folder; each is then deleted or renamed *.loaded.
void scan_autoload_folder() {
  std::vector<FsDirEntry> entries;
  if (fs_list_dir(g_settings.dir_autoload, &entries) != 0) return;
  for (const FsDirEntry& e : entries) {
    if (e.is_dir || !has_torrent_ending(e.name)) continue;
    const std::u16string path = join_path(g_settings.dir_autoload, e.name);
    if (!add_quietly(path, u"")) {
      log(u"Unable to load '%s' from the autoload folder.", path);
      continue;
    }
    const int rc =
        g_settings.dir_autoload_delete ? fs_unlink(path) : fs_rename(path, path + u".loaded");
    if (rc != 0) log(u"Unable to rename/delete '%s'.", path);
  }
}

// The folder's own change time stands in for a change notification.
void check_autoload_folder(Program& p, bool force) {
  if (!g_settings.dir_autoload_flag || g_settings.dir_autoload.empty()) {
    p.autoload_mtime = -1;
    return;
  }
  FsStat st;
  if (fs_stat(g_settings.dir_autoload, &st) != 0 || !st.is_dir) return;
  // Times are whole seconds: a folder changed within the last two seconds is scanned again,
  // so a file that arrives in the second of the previous scan is not missed.
  const bool recent = st.mtime + 2 >= clock_unix_seconds();
  if (!force && !recent && st.mtime == p.autoload_mtime) return;
  p.autoload_mtime = st.mtime;
  scan_autoload_folder();
}

void timer_tick(Program& p) {
  (void)engine_scheduler_check();
  if (clock_tick_ms() - p.statistics_ms > kStatisticsPeriodMs) {
    update_statistics(p);
    (void)settings_save();
  }
  if (p.first_tick) {
    p.first_tick = false;
    if (!p.options.startup_file.empty())
      handle_hand_off({ControlMessage::kHandOff,
                       u16(p.options.startup_file),
                       u16(p.options.startup_directory),
                       {}});
    check_autoload_folder(p, true);
  } else {
    if (++p.tick_counter >= kResumeSaveTicks) {
      p.tick_counter = 0;
      engine_save_resume();
      // A release the filters downloaded stays in the history across a crash, so it is
      // never fetched twice; written only when the history changed.
      (void)rss_save(p.rss, settings_path(u"rss.dat"), false);
    }
    check_autoload_folder(p, false);
  }
  rss_tick(p.rss);
  if (p.headless) {
    HeadlessUpdateUi ui(request_exit);
    services_tick(ui);
  } else {
    static WindowUpdateUi ui(request_exit);
    services_tick(ui);
  }
}

uint32_t tick_interval() {
  const uint8_t i = g_settings.update_gui_every;
  return kTickIntervals[i < std::size(kTickIntervals) ? i : 1];
}

// ---- Start-up and exit ----

bool install_signals() {
  if (::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// Saves what must survive and takes the engine down within its bound.
int exit_routine(Program& p) {
  update_statistics(p);
  (void)settings_save();
  (void)rss_save(p.rss, settings_path(u"rss.dat"), true);
  const uint32_t status = engine_stop();
  if (status != 0)
    std::fprintf(stderr, "kestrune: the engine did not finish in time (status 0x%X)\n",
                 unsigned(status));
  p.socket.close();
  return 0;
}

void run_main_loop(Program& p) {
  p.next_tick_ms = clock_tick_ms() + kFirstTickMs;
  while (!p.exit_requested && !g_signal) {
    const uint64_t now_ms = clock_tick_ms();
    if (now_ms >= p.next_tick_ms) {
      timer_tick(p);
      p.next_tick_ms = clock_tick_ms() + tick_interval();
      continue;
    }
    pollfd fds[2] = {{p.socket.fd(), POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, int(p.next_tick_ms - now_ms));
    if (n <= 0) continue;
    if (fds[1].revents) {
      char drain[64];
      while (::read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
      add_fetched_torrents(p);
      rss_deliver_fetches(p.rss);
    }
    if (fds[0].revents) serve_clients(p);
  }
}

bool display_present() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// kestrune-remote as this user can call it: beside the program (installed), in the build
// tree's tools folder, else by name on PATH.
std::string remote_command() {
  const std::u16string dir = exe_dir();
  for (const char16_t* candidate : {u"/kestrune-remote", u"/../tools/kestrune-remote"}) {
    char resolved[PATH_MAX];
    if (::realpath(wide_to_utf8(dir + candidate).c_str(), resolved) &&
        ::access(resolved, X_OK) == 0)
      return resolved;
  }
  return "kestrune-remote";
}

// The program's duties as the window calls them.
int run_with_window(Program& p, int argc, char** argv) {
  WindowHost host;
  if (p.options.recover && !p.options.recover_dump.empty()) {
    host.window_shown = [dump = u16(p.options.recover_dump)] {
      ask_crash_upload_in_window(dump);
    };
  }
  host.title = u16(kWindowTitle);
  host.first_run = p.dir.first_run;
  host.start_minimized = p.options.start_minimized;
  host.automation = p.options.automation_mode;
  host.tick = [&p] { timer_tick(p); };
  host.rss = &p.rss;
  host.socket_fd = p.socket.fd();
  host.serve_socket = [&p] { serve_clients(p); };
  host.wake_fd = g_wake_pipe[0];
  host.on_wake = [&p] {
    char drain[64];
    while (::read(g_wake_pipe[0], drain, sizeof drain) > 0) {
    }
    add_fetched_torrents(p);
    rss_deliver_fetches(p.rss);
  };
  host.exit_requested = [&p] { return p.exit_requested || g_signal != 0; };
  host.exit_routine = [&p] { (void)exit_routine(p); };
  host.update_statistics = [&p] { update_statistics(p); };
  host.check_update = [](bool manual) {
    start_update_check(manual ? kUpdateManual : kUpdateAutomatic);
  };
  host.last_update_check = [] { return last_update_check(); };
  host.is_associated = [] { return is_associated(); };
  host.associate = [] { (void)associate(); };
  host.create_shortcuts = [] {
    (void)create_shortcut(ShortcutFolder::kMenu);
    (void)create_shortcut(ShortcutFolder::kDesktop);
  };
  install_preferences_host();
  return window_module()->run(host, argc, argv);
}

void print_headless_banner(const Program& p) {
  const std::string remote = remote_command();
  std::printf(
      "%s running without a window.\n"
      "Settings folder: %s\n"
      "Control socket:  %s\n"
      "Add a torrent:   %s add FILE.torrent --dir FOLDER\n"
      "See them:        %s list\n"
      "End it:          %s exit   (or Ctrl+C)\n",
      kBuildTitle, wide_to_utf8(p.dir.dir).c_str(), p.socket.path().c_str(), remote.c_str(),
      remote.c_str(), remote.c_str());
  std::fflush(stdout);
}

// The heap of a long-running instance: one arena for every thread, so that memory freed on
// one thread serves the next allocation on another instead of staying resident in a
// per-thread arena; and fixed thresholds, so that a large passing buffer (resume data of
// every torrent) is mapped and returned rather than raising the limits for good.
void tune_heap() {
  (void)mallopt(M_ARENA_MAX, 1);
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  (void)mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

}  // namespace

int run_program(int argc, char** argv) {
  tune_heap();  // before any thread allocates
  install_crash_handler();
  const std::vector<std::string> tokens = tokens_from_argv(argc, argv);
  Program p;
  g_program = &p;
  p.options = parse_startup_switches(tokens);
  set_crash_restart_switches({p.options.ansi_mode, p.options.automation_mode,
                              p.options.start_minimized, p.options.full_dumps,
                              p.options.recover});
  switch_ansi_layer(p.options.ansi_mode);
  if (p.options.version) {
    std::printf("%s\n", kBuildTitle);
    return 0;
  }
  if (p.options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (p.options.autoupdate) return run_update_installer(p.options.autoupdate_path);
  p.options.startup_file = absolute(p.options.startup_file);
  p.options.startup_directory = absolute(p.options.startup_directory);

  p.dir = resolve_settings_dir();
  const std::string socket_path = instance_socket_path(p.dir.dir, p.options.automation_mode);
  p.headless = p.options.automation_mode || !display_present();
  std::string error;
  if (!p.options.recover &&
      hand_off_to_instance(socket_path, p.options.startup_file, p.options.startup_directory))
    return 0;
  if (!p.headless && !load_window_module(&error)) {
    std::fprintf(stderr, "kestrune: cannot load the window (%s); running without one.\n",
                 error.c_str());
    p.headless = true;
  }

  if (!install_signals()) {
    std::perror("kestrune: pipe");
    return 1;
  }
  const std::string folder = wide_to_utf8(p.dir.dir);
  if (!p.socket.open(folder, socket_path, &error)) {
    std::fprintf(stderr, "kestrune: cannot open the control socket: %s\n", error.c_str());
    return 1;
  }
  log_set_echo(echo_log_line);
  // A recovery start asks whether to send the report: the window once it shows (see
  // run_with_window), else the terminal here, before the engine starts.
  if (p.options.recover && !p.options.recover_dump.empty() && p.headless)
    ask_crash_upload_on_terminal(u16(p.options.recover_dump));
  EngineConfig config;
  config.settings_dir = p.dir.dir;
  config.program_start = true;
  config.port_mapping.second = port_mapping_second;
  config.port_mapping.rebound = port_mapping_rebound;
  config.port_mapping.busy_at_exit = port_mapping_busy_at_exit;
  config.port_mapping.mapped_port = [] { return g_upnp.upnp_mapped_port.load(); };
  config.port_mapping.busy = [] { return g_upnp.upnp_busy.load(); };
  std::u16string engine_error;
  // The language is chosen before any engine thread reads a text; the engine keeps the
  // choice in its `language` setting.
  config.settings.emplace_back("language", std::to_string(select_startup_language(p.dir.dir)));
  // Settings, the disk thread, the network core and the DHT, the settings applied, the peer
  // id, the network thread and the saved torrents, in that order.
  if (engine_start(config, &engine_error) != 0) {
    std::fprintf(stderr, "kestrune: %s\n", wide_to_utf8(engine_error).c_str());
    return 1;
  }
  if (g_settings.check_update) start_update_check(kUpdateAutomatic);
  p.tu_base = g_settings.tu;
  p.td_base = g_settings.td;
  p.statistics_ms = clock_tick_ms();
  rss_load(p.rss, settings_path(u"rss.dat"));
  RssHooks hooks;
  hooks.http_get = rss_http_get;
  hooks.add_torrent = rss_add;
  hooks.wake = wake_main_loop;
  set_rss_hooks(hooks);
  if (!p.headless) return run_with_window(p, argc, argv);
  print_headless_banner(p);
  run_main_loop(p);
  return exit_routine(p);
}

}  // namespace ke::app
