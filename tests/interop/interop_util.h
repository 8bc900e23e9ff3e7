// Helpers for interop tests: run a program with a bounded wait and capture what it prints,
// find partner programs, and reach our own tools. Header-only so that every interop test
// file can use it without a build change.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lt_peer_script.h"  // kLibtorrentPeer, made from tests/interop/lt_peer.py

extern char** environ;

namespace ke::test {

struct RunResult {
  int status = -1;          // exit status; -1 when it did not exit normally
  bool timed_out = false;   // killed after the time limit
  bool started = false;     // the program could be started at all
  std::string out, err;
};

// Runs argv[0] (looked up on PATH) with the arguments, feeding `input` on its standard
// input, and waits at most `timeout_seconds` before killing it.
inline RunResult run_program(const std::vector<std::string>& argv, int timeout_seconds = 60,
                             const std::string& input = std::string()) {
  RunResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  r.started = true;
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    // Small inputs only: the pipe buffer takes them without blocking.
    ssize_t ignored = write(in_pipe[1], input.data(), input.size());
    (void)ignored;
  }
  close(in_pipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, int(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  return r;
}

// A program running beside the test (a seeder, a daemon), its standard output and error
// going to one log file. Every wait is bounded; the destructor ends it if it still runs.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { stop(SIGKILL, 0); }

  // Starts argv[0] (looked up on PATH). False when it cannot be started.
  bool start(const std::vector<std::string>& argv, const std::string& log_path) {
    log_path_ = log_path;
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }

  [[nodiscard]] std::string log() const {
    std::ifstream in(log_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // True once the log holds `text`; false when the program exits or time runs out first.
  bool wait_for(const std::string& text, int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
      if (log().find(text) != std::string::npos) return true;
      if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The exit status once it ends within the time; -1 when it is still running (or was
  // killed by a signal).
  int wait_exit(int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return running() ? -1 : status_;
  }

  // Sends `signo`, waits up to `grace_seconds`, then kills. The exit status as wait_exit.
  int stop(int signo = SIGTERM, int grace_seconds = 10) {
    if (!running()) return status_;
    kill(pid_, signo);
    int status = wait_exit(grace_seconds);
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return status;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == 0) return true;
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_path_;
};

// The full path of a program on PATH, or "" when it is not installed.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// A fresh loopback address and port for every peer of every run, so that runs never meet
// each other's peers or sockets in TIME_WAIT.
struct Endpoint {
  std::string ip;
  int port = 0;
  [[nodiscard]] std::string text() const { return ip + ":" + std::to_string(port); }
};

inline Endpoint fresh_endpoint() {
  static std::mt19937 rng(std::random_device{}());
  return {"127." + std::to_string(2 + rng() % 250) + "." + std::to_string(rng() % 256) + "." +
              std::to_string(2 + rng() % 250),
          int(20000 + rng() % 40000)};
}

// A Python 3 that can import `module` (the system one first: distribution bindings such as
// python3-libtorrent live there), or "" when there is none.
inline std::string python_with(const std::string& module) {
  std::vector<std::string> candidates = {"/usr/bin/python3"};
  std::string on_path = find_program("python3");
  if (!on_path.empty()) candidates.push_back(on_path);
  for (const std::string& python : candidates) {
    if (access(python.c_str(), X_OK) != 0) continue;
    RunResult r = run_program({python, "-c", "import " + module}, 30);
    if (r.status == 0) return python;
  }
  return std::string();
}

#ifdef KESTRUNE_BIN_DIR
// One of our own command-line tools, by name ("kestrune-cli").
inline std::string kestrune_tool(const std::string& name) {
  return std::string(KESTRUNE_BIN_DIR) + "/" + name;
}
inline std::string kestrune_cli() {
  return kestrune_tool("kestrune-cli");
}
#endif

// A python3-libtorrent script that makes a v1 torrent: argv content out piece-size.
constexpr const char* kLibtorrentMake = R"PY(
import sys, os, libtorrent as lt
content, out, piece = sys.argv[1], sys.argv[2], int(sys.argv[3])
fs = lt.file_storage()
lt.add_files(fs, content)
ct = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(content)))
open(out, 'wb').write(lt.bencode(ct.generate()))
)PY";

// n bytes of test content, the same for the same seed.
inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace ke::test
