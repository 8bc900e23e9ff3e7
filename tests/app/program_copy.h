// A copy of the built program in a temporary folder of its own, for tests whose program
// writes beside its executable (crash reports, language files) or replaces it (the updater),
// with a settings folder that keeps it on loopback. Every process still running the copy
// when the test ends is killed, also those the program started itself (a restart after a
// crash, the program the updater started).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ke::test {

// Waits (bounded, about `seconds`) until `done` holds.
template <class F>
bool eventually(F done, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class ProgramCopyTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(tmp.file("app").c_str(), 0755), 0);
    std::filesystem::copy_file(KESTRUNE_APP, program());
    ASSERT_EQ(mkdir(tmp.file("cfg").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.file("cfg/kestrune").c_str(), 0700), 0);
    // Loopback only, any free port, no gateway search.
    write_settings("");
  }
  void TearDown() override { kill_running(program()); }

  // Extra bencoded settings (sorted keys around the fixed ones are not needed: the
  // settings reader takes any order).
  void write_settings(const std::string& extra) {
    tmp.write("cfg/kestrune/settings.dat",
              "d9:bind_porti0e11:net.bind_ip9:127.0.0.14:upnpi0e" + extra + "e");
  }
  std::string program() const { return tmp.file("app/kestrune"); }
  std::string config_home() const { return tmp.file("cfg"); }
  std::string socket() const { return tmp.file("cfg/kestrune/Kestrune4823DF041B09.sock"); }

  // The processes whose executable is `path`.
  static std::vector<pid_t> running(const std::string& path) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
      const pid_t pid = pid_t(std::atoi(e->d_name));
      if (pid <= 0) continue;
      char exe[4096];
      const std::string link = "/proc/" + std::string(e->d_name) + "/exe";
      const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
      if (n > 0 && std::string(exe, size_t(n)) == path) found.push_back(pid);
    }
    closedir(proc);
    return found;
  }
  static void kill_running(const std::string& path) {
    for (pid_t pid : running(path)) kill(pid, SIGKILL);
  }
};

}  // namespace ke::test
