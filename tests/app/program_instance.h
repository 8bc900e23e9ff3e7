// The built program run as a user would run it, for the tests of tests/app/.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/torrent_builder.h"

extern char** environ;

namespace ke::test {

// A free TCP port on 127.0.0.1 now.
inline uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// One run of the program in the background, with its own settings folder and no display
// (unless `extra_env` names one).
class Instance {
 public:
  // `terminal` >= 0: standard input and error are that terminal (err() is then empty).
  Instance(const std::string& config_home, const std::vector<std::string>& args,
           const std::string& program = KESTRUNE_APP, int terminal = -1,
           const std::vector<std::string>& extra_env = {})
      : out_(config_home + "/out.txt"), err_(config_home + "/err.txt") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          v.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      env_text.emplace_back(v);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + config_home);
    // Tests never reach outside this machine: the outside services point at loopback.
    for (const char* v : {"KESTRUNE_DHT_ROUTER=127.0.0.1", "KESTRUNE_UPDATE_HOST=127.0.0.1",
                          "KESTRUNE_CRASH_HOST=127.0.0.1"})
      env_text.emplace_back(v);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (terminal >= 0) {
      posix_spawn_file_actions_adddup2(&actions, terminal, 0);
      posix_spawn_file_actions_adddup2(&actions, terminal, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Instance() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits for `banner` on its standard output; false when the program ended or it did not
  // come.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(20),
                  const char* banner = "Control socket:") {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (read(out_).find(banner) != std::string::npos) return true;
      if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The exit status, or -1 when it did not end within `seconds` (it is then killed).
  int wait_exit(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  void signal(int signo) { kill(pid_, signo); }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The signal that ended the program, once wait_exit saw it end; 0 when it exited.
  [[nodiscard]] int term_signal() const {
    return pid_ < 0 && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }
  [[nodiscard]] std::string err() const { return read(err_); }

 private:
  static std::string read(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace ke::test
