#include "app/update_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/user_dirs.h"

extern char** environ;

namespace ke {
namespace {

// The lock file's descriptor while this process is the updater (kept until exit).
int g_lock_fd = -1;

// One lock per user: another user's lock in a shared /tmp is none of our business.
std::u16string lock_path() {
  return temp_dir() + u16(std::string("kestrune-updater-") + std::to_string(::getuid()) + ".lock");
}

// Single-quoted for the shell: ' becomes '\''.
std::string shell_quote(std::u16string_view path) {
  std::string out = "'";
  for (char c : path_to_native(path)) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Starts `program` with the arguments, detached from our standard input; false when it
// could not be started. *child receives its process id.
bool spawn(const std::string& program, std::vector<std::string> args, pid_t* child = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (child) *child = pid;
  return rc == 0;
}

// Copies `self` beside `target` and renames it over it: executable for its owner and
// everyone who may read it, never half written.
bool replace_executable(std::u16string_view self, std::u16string_view target) {
  if (executable_in_use(target)) return false;
  std::u16string next = std::u16string(target) + u".new";
  if (fs_copy_file(self, next) != 0) return false;
  if (::chmod(path_to_native(next).c_str(), 0755) != 0 || fs_rename(next, target) != 0) {
    (void)fs_unlink(next);
    return false;
  }
  return true;
}

// Writes and starts the clean-up script; a script that cannot be written or started is
// removed again.
void start_cleanup(std::u16string_view self) {
  std::u16string script = temp_dir() + u"ke.sh";
  std::string text = updater_script_text(self, script);
  if (!write_whole_file(script, text.data(), text.size()) ||
      !spawn("/bin/sh", {"sh", path_to_native(script)}))
    (void)fs_unlink(script);
}

}  // namespace

bool executable_in_use(std::u16string_view path) {
  std::string wanted = path_to_native(path);
  std::vector<FsDirEntry> entries;
  if (fs_list_dir(u"/proc", &entries) != 0) return false;
  char link[4096];
  for (const FsDirEntry& e : entries) {
    if (!e.is_dir || e.name.empty() || e.name[0] < u'0' || e.name[0] > u'9') continue;
    std::string exe = "/proc/" + path_to_native(e.name) + "/exe";
    ssize_t n = ::readlink(exe.c_str(), link, sizeof link);
    if (n > 0 && std::string_view(link, size_t(n)) == wanted) return true;
  }
  return false;
}

bool updater_running() {
  int fd = ::open(path_to_native(lock_path()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // closing drops a lock this probe took
  return held;
}

bool start_updater(const uint8_t* bytes, size_t length, std::u16string_view running_exe, int tries,
                   uint32_t interval_ms) {
  std::u16string file;
  if (create_temp_file(temp_dir(), u"ket", &file) != 0) return false;
  pid_t child = 0;
  bool started =
      write_whole_file(file, bytes, length) && ::chmod(path_to_native(file).c_str(), 0700) == 0 &&
      spawn(path_to_native(file), {"kestrune", "/AUTOUPDATE", path_to_native(running_exe)}, &child);
  for (int i = 0; started && i < tries; ++i) {
    if (updater_running()) return true;
    // An updater that found the old program already gone has done its work (and let go of
    // its lock) before we looked: it exits with 0 then.
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      break;
    }
    sleep_ms(interval_ms);
  }
  (void)fs_unlink(file);
  return false;
}

int run_updater(std::u16string_view self, std::u16string_view target, UpdaterAsk ask, void* user,
                uint32_t interval_ms) {
  if (g_lock_fd < 0) {
    g_lock_fd = ::open(path_to_native(lock_path()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (g_lock_fd < 0) return kUpdaterLocked;
    if (::flock(g_lock_fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(g_lock_fd);
      g_lock_fd = -1;
      return kUpdaterLocked;
    }
  }
  int result = kUpdaterGaveUp;
  int tries_left = 26;
  for (;;) {
    if (replace_executable(self, target)) {
      result =
          spawn(path_to_native(target), {"kestrune"}) ? kUpdaterInstalled : kUpdaterStartFailed;
      break;
    }
    if (--tries_left == 0) {
      if (!ask || !ask(user)) break;
      tries_left = 10;
    }
    sleep_ms(interval_ms);
  }
  start_cleanup(self);
  return result;
}

std::string updater_script_text(std::u16string_view updater, std::u16string_view script) {
  std::string u = shell_quote(updater);
  // Bounded: a file that cannot be deleted at all is left after a minute.
  return "#!/bin/sh\nn=0\nwhile [ -e " + u + " ] && [ $n -lt 60 ]; do rm -f " + u +
         " || sleep 1; n=$((n+1)); done\nrm -f " + shell_quote(script) + "\n";
}

}  // namespace ke
