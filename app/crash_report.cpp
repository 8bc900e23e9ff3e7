#include "app/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/thread.h"

extern char** environ;

namespace ke {
namespace {

// ---- What the handler needs, prepared at installation ----

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kCodeBytes = 24;
constexpr int kStackLines = 64;
constexpr int kWordsPerLine = 8;
constexpr int kMaxFrames = 48;
constexpr size_t kMaxModules = 96;
constexpr size_t kModuleNameSize = 48;
// A recovery start that crashes within this time is not restarted again: a program that
// crashes at every start would otherwise restart for ever, a report each time.
constexpr int64_t kRestartLoopMs = 60'000;
// The handler gets this long; should it hang (the unwinder waiting on a lock another thread
// holds while it crashed), the alarm's default action ends the process anyway.
constexpr unsigned kHandlerSeconds = 30;

struct Module {
  uintptr_t begin = 0, end = 0, base = 0;
  char name[kModuleNameSize] = {};
};

// Written at installation (main thread, before other threads run), read by the handler.
struct CrashSetup {
  char exe[PATH_MAX] = {};
  size_t folder_length = 0;  // of exe, up to and including the last '/'
  int probe[2] = {-1, -1};   // a pipe: writing from an address tells whether it is readable
  Module modules[kMaxModules];
  size_t module_count = 0;
  // The restart's command line: exe, the kept switches, "/RECOVER", the dump.
  const char* argv[8] = {};
  bool ansi = false, automation = false, minimized = false, full_dumps = false;
  bool recovering = false;  // this start is itself a restart after a crash
  int64_t started_ms = 0;   // CLOCK_MONOTONIC at installation
  char dump[PATH_MAX + 32] = {};
#ifdef KESTRUNE_TEST_HOOKS
  int test_crash = 0;  // kTestCrash*
#endif
};

CrashSetup g_setup;
std::atomic<bool> g_crashing{false};
// While the frames are walked, a fault (a stack too damaged for the unwinder) jumps back
// to the handler, which goes on without them.
std::atomic<bool> g_walking{false};
sigjmp_buf g_walk_exit;
#ifdef KESTRUNE_TEST_HOOKS
// Written through by the crash trigger; volatile, so that the compiler cannot see the null.
volatile int* volatile g_nowhere = nullptr;
#endif

#ifdef KESTRUNE_TEST_HOOKS
// KESTRUNE_TEST_CRASH (test builds only) makes the program crash as soon as the handler
// knows the start's switches: "thread" on a thread named crash-trigger, "overflow" by exhausting
// the main thread's stack, "threadoverflow" by exhausting the stack of a thread named
// crash-overflow, "badstack" through a stack pointer into unmapped memory (x86-64),
// "handler" by an abort whose handling faults again.
enum : int {
  kTestCrashNone,
  kTestCrashThread,
  kTestCrashOverflow,
  kTestCrashHandler,
  kTestCrashBadStack,
  kTestCrashThreadOverflow,
};
#endif

// ---- Async-signal-safe output ----

// Collects text in a fixed buffer and writes it out when full; no allocation.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { flush(); }

  void text(const char* s) {
    while (*s) put(*s++);
  }
  void text(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) put(s[i]);
  }
  // `digits` upper-case hexadecimal digits, zero-filled.
  void hex(uint64_t v, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) put(kDigits[(v >> (i * 4)) & 0xF]);
  }
  void dec(uint64_t v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
  }
  void flush() {
    size_t off = 0;
    while (off < used_) {
      const ssize_t n = ::write(fd_, buffer_ + off, used_ - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    used_ = 0;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  int fd_;
  size_t used_ = 0;
  char buffer_[2048];
};

// Copies n (at most 8) bytes from `address` when all of them can be read. The kernel does
// the reading (a write into the probe pipe fails with EFAULT), so a bad address never
// faults here. The system call is made directly: a memory checker's wrapper of write()
// would inspect the bytes itself and object to memory it does not consider ours.
bool read_memory(uintptr_t address, void* out, size_t n) {
  const ssize_t written = ::syscall(SYS_write, g_setup.probe[1], address, n);
  if (written <= 0) return false;
  uint8_t sink[8];
  const ssize_t got = ::read(g_setup.probe[0], sink, size_t(written));
  if (written != ssize_t(n) || got != written) return false;
  std::memcpy(out, sink, n);
  return true;
}

// ---- The report ----

void write_header(Writer& w, const siginfo_t* info) {
  w.text(
      "*** Kestrune Crash Report ***\r\nBuild: 262017C (380) built on Fri Dec 23 18:37:53 "
      "2005\r\n");
  w.text("Exception ");
  w.hex(uint32_t(info->si_signo), 8);
  w.text(" at ");
  w.hex(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  w.text("\r\n");
}

struct Registers {
  uintptr_t ip = 0, sp = 0;
  bool known = false;
};

#if defined(__x86_64__)
Registers write_registers(Writer& w, const ucontext_t* uc) {
  const greg_t* g = uc->uc_mcontext.gregs;
  struct Named {
    const char* name;
    int index;
  };
  static constexpr Named kLines[][4] = {
      {{" RAX: ", REG_RAX}, {" RBX: ", REG_RBX}, {" RCX: ", REG_RCX}, {" RDX: ", REG_RDX}},
      {{" RSI: ", REG_RSI}, {" RDI: ", REG_RDI}, {" RBP: ", REG_RBP}, {" RSP: ", REG_RSP}},
      {{" R8: ", REG_R8}, {" R9: ", REG_R9}, {" R10: ", REG_R10}, {" R11: ", REG_R11}},
      {{" R12: ", REG_R12}, {" R13: ", REG_R13}, {" R14: ", REG_R14}, {" R15: ", REG_R15}},
  };
  w.text("Registers:\r\n");
  for (const auto& line : kLines) {
    for (const Named& r : line) {
      w.text(r.name);
      w.hex(uint64_t(g[r.index]), 16);
    }
    w.text("\r\n");
  }
  w.text(" RIP: ");
  w.hex(uint64_t(g[REG_RIP]), 16);
  w.text(" EFLAGS: ");
  w.hex(uint64_t(g[REG_EFL]), 8);
  w.text("\r\n\r\nBytes at CS:RIP:\r\n");
  return {uintptr_t(g[REG_RIP]), uintptr_t(g[REG_RSP]), true};
}
#else
Registers write_registers(Writer& w, const ucontext_t*) {
  w.text("Registers: not recorded on this machine\r\n\r\nBytes at the instruction pointer:\r\n");
  return {};
}
#endif

void write_code_bytes(Writer& w, uintptr_t ip, bool known) {
  for (size_t i = 0; i < kCodeBytes; ++i) {
    uint8_t b = 0;
    if (known && read_memory(ip + i, &b, 1)) {
      w.text(" ");
      w.hex(b, 2);
    } else {
      w.text(" ??");
    }
  }
}

// Lines of 8 words from the stack pointer upwards; stops after a line with nothing readable.
void write_stack(Writer& w, uintptr_t sp, bool known) {
  w.text("\r\n\r\nStack trace: \r\n");
  if (!known) return;
  for (int line = 0; line < kStackLines; ++line) {
    bool any = false;
    for (int i = 0; i < kWordsPerLine; ++i) {
      const uintptr_t at = sp + uintptr_t(line * kWordsPerLine + i) * sizeof(uintptr_t);
      uintptr_t word = 0;
      if (read_memory(at, &word, sizeof word)) {
        any = true;
        w.text(" ");
        w.hex(word, int(2 * sizeof word));
      } else {
        w.text(" ????????????????");
      }
    }
    w.text("\r\n");
    if (!any) break;
  }
}

void write_thread(Writer& w) {
  char name[17] = {};
  (void)::prctl(PR_GET_NAME, name, 0, 0, 0);
  w.text("\r\nThread: ");
  w.text(name);
  w.text(" (");
  w.dec(uint64_t(::syscall(SYS_gettid)));
  w.text(")\r\n");
}

// The return addresses of the crashing thread, or -1 when the stack is too damaged to walk.
// The unwinder was loaded at installation, so backtrace() allocates nothing now; should it
// fault, the handler jumps back here (the count stays -1: volatile, as it lives across the
// jump).
int walk_frames(void** frames) {
  volatile int count = -1;
  if (sigsetjmp(g_walk_exit, 1) == 0) {
    g_walking = true;
    count = ::backtrace(frames, kMaxFrames);
  }
  g_walking = false;
  return count;
}

// The frames from the faulting instruction outwards: the handler's own frames and the
// signal trampoline come before the faulting address and are left out.
void write_frames(Writer& w, uintptr_t ip) {
  void* frames[kMaxFrames];
  w.text("Frames:\r\n");
  w.flush();
  const int count = walk_frames(frames);
  if (count < 0) w.text(" (the stack cannot be walked)\r\n");
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uintptr_t>(frames[i]) == ip) {
      first = i;
      break;
    }
  }
  for (int i = first; i < count; ++i) {
    const uintptr_t pc = reinterpret_cast<uintptr_t>(frames[i]);
    w.text(" ");
    w.hex(pc, 16);
    for (size_t m = 0; m < g_setup.module_count; ++m) {
      const Module& mod = g_setup.modules[m];
      if (pc < mod.begin || pc >= mod.end) continue;
      w.text(" ");
      w.text(mod.name);
      w.text("+0x");
      w.hex(pc - mod.base, 8);
      break;
    }
    w.text("\r\n");
  }
}

void write_system(Writer& w) {
  w.text("\r\nSystem information:\r\n");
  struct utsname u;
  if (::uname(&u) != 0) return;
  w.text(" ");
  w.text(u.sysname);
  w.text(" ");
  w.text(u.release);
  w.text(" ");
  w.text(u.version);
  w.text(" ");
  w.text(u.machine);
  w.text("\r\n");
}

// "<folder>/380-kestrune.<4 hex digits>.dmp" into g_setup.dump.
void build_dump_path() {
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = g_setup.dump;
  std::memcpy(p, g_setup.exe, g_setup.folder_length);
  p += g_setup.folder_length;
  static constexpr char kName[] = "380-kestrune.";
  std::memcpy(p, kName, sizeof kName - 1);
  p += sizeof kName - 1;
  uint16_t r = 0;
  if (::syscall(SYS_getrandom, &r, sizeof r, 0) != long(sizeof r))
    r = uint16_t(::getpid() ^ uintptr_t(&r));
  for (int i = 3; i >= 0; --i) *p++ = kHex[(r >> (i * 4)) & 0xF];
  std::memcpy(p, ".dmp", 5);
}

bool write_report(const siginfo_t* info, const ucontext_t* uc) {
  const int fd = ::open(g_setup.dump, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  {
    Writer w(fd);
    write_header(w, info);
    const Registers r = write_registers(w, uc);
    write_code_bytes(w, r.ip, r.known);
    write_stack(w, r.sp, r.known);
    write_thread(w);
    write_frames(w, r.ip);
    write_system(w);
  }
  ::close(fd);
  return true;
}

void say(const char* a, const char* b = "", const char* c = "") {
  for (const char* s : {a, b, c}) (void)!::write(2, s, std::strlen(s));
}

int64_t monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

pid_t fork_now() {
#ifdef SYS_fork
  return pid_t(::syscall(SYS_fork));
#else
  return pid_t(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// Starts "kestrune [switches] /RECOVER <dump>" as a new process. The signal mask survives
// execve, so the new program gets an empty one.
void restart() {
  size_t n = 0;
  g_setup.argv[n++] = g_setup.exe;
  if (g_setup.ansi) g_setup.argv[n++] = "/ANSI";
  if (g_setup.automation) g_setup.argv[n++] = "/AUTOMATION";
  if (g_setup.minimized) g_setup.argv[n++] = "/MINIMIZED";
  if (g_setup.full_dumps) g_setup.argv[n++] = "/BIGDUMP";
  g_setup.argv[n++] = "/RECOVER";
  g_setup.argv[n++] = g_setup.dump;
  g_setup.argv[n] = nullptr;
  // The raw system call: the library's fork runs handlers that are not safe here.
  if (fork_now() != 0) return;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(g_setup.exe, const_cast<char* const*>(g_setup.argv), environ);
  ::_exit(127);
}

// Lets the signal's default action end the process: it is delivered again as soon as the
// handler returns (a fault repeats anyway).
void end_by_default(int signo) {
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

void on_fatal_signal(int signo, siginfo_t* info, void* context) {
  if (g_crashing.exchange(true)) {
    if (g_walking) siglongjmp(g_walk_exit, 1);
    end_by_default(signo);
    return;
  }
  ::alarm(kHandlerSeconds);
  build_dump_path();
  const bool written = write_report(info, static_cast<const ucontext_t*>(context));
#ifdef KESTRUNE_TEST_HOOKS
  if (g_setup.test_crash == kTestCrashHandler) *g_nowhere = 1;
#endif
  if (written && g_setup.recovering && monotonic_ms() - g_setup.started_ms < kRestartLoopMs) {
    say("Kestrune has crashed again right after a restart and will not restart.\n\nA crash "
        "dump has been saved as: ",
        g_setup.dump, ".\n");
  } else if (written) {
    say("Kestrune has crashed, and Kestrune will now restart.\n\nA crash dump has been saved as: ",
        g_setup.dump, ".\n");
    restart();
  } else {
    say("Kestrune has crashed. Unable to generate crash dump.\n");
  }
  end_by_default(signo);
}

int note_module(dl_phdr_info* info, size_t, void*) {
  if (g_setup.module_count == kMaxModules) return 1;
  Module& m = g_setup.modules[g_setup.module_count];
  m.base = info->dlpi_addr;
  m.begin = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (begin < m.begin) m.begin = begin;
    if (begin + ph.p_memsz > m.end) m.end = begin + ph.p_memsz;
  }
  if (m.begin >= m.end) return 0;
  // The program itself has no name here.
  const char* path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : g_setup.exe;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  for (size_t i = 0; i + 1 < kModuleNameSize && name[i]; ++i) m.name[i] = name[i];
  ++g_setup.module_count;
  return 0;
}

#ifdef KESTRUNE_TEST_HOOKS
[[gnu::noinline]] void crash_trigger_fault() {
  *g_nowhere = 1;
}

// Deeper than any stack: the guard page ends it first.
[[gnu::noinline]] int crash_trigger_recurse(uint64_t depth) {
  volatile char pad[512];
  pad[0] = char(depth);
  if (depth == UINT64_MAX) return pad[0];
  return crash_trigger_recurse(depth + 1) + pad[0];
}

void run_test_crash() {
  const char* what = std::getenv("KESTRUNE_TEST_CRASH");
  if (!what) return;
  if (std::strcmp(what, "thread") == 0) g_setup.test_crash = kTestCrashThread;
  if (std::strcmp(what, "overflow") == 0) g_setup.test_crash = kTestCrashOverflow;
  if (std::strcmp(what, "handler") == 0) g_setup.test_crash = kTestCrashHandler;
  if (std::strcmp(what, "badstack") == 0) g_setup.test_crash = kTestCrashBadStack;
  if (std::strcmp(what, "threadoverflow") == 0) g_setup.test_crash = kTestCrashThreadOverflow;
  // The restarted program must not crash again.
  ::unsetenv("KESTRUNE_TEST_CRASH");
  switch (g_setup.test_crash) {
    case kTestCrashThread:
    case kTestCrashHandler: {
      pthread_t thread;
      const bool aborts = g_setup.test_crash == kTestCrashHandler;
      auto body = +[](void* aborts) -> void* {
        ::prctl(PR_SET_NAME, "crash-trigger", 0, 0, 0);
        if (aborts) std::abort();
        crash_trigger_fault();
        return nullptr;
      };
      if (::pthread_create(&thread, nullptr, body, aborts ? &g_setup : nullptr) == 0)
        ::pthread_join(thread, nullptr);
      break;
    }
    case kTestCrashBadStack:
#if defined(__x86_64__)
      // A stack pointer into nothing, then a fault through it.
      asm volatile("mov $0x1000, %%rsp\n\tmovl $1, (%%rsp)" ::: "memory");
#endif
      break;
    case kTestCrashOverflow:
      (void)crash_trigger_recurse(0);
      break;
    case kTestCrashThreadOverflow:
      start_thread("crash-overflow", [] { (void)crash_trigger_recurse(0); }).join();
      break;
    default:
      break;
  }
}
#endif

}  // namespace

void install_crash_handler() {
  g_setup.started_ms = monotonic_ms();
  const ssize_t n = ::readlink("/proc/self/exe", g_setup.exe, sizeof g_setup.exe - 1);
  if (n <= 0) return;
  g_setup.exe[n] = 0;
  const char* slash = std::strrchr(g_setup.exe, '/');
  g_setup.folder_length = slash ? size_t(slash - g_setup.exe) + 1 : 0;
  if (::pipe2(g_setup.probe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  ::dl_iterate_phdr(note_module, nullptr);
  // The first backtrace() loads the unwinder; later calls allocate nothing.
  void* warm[2];
  (void)::backtrace(warm, 2);
  // The main thread's alternate stack, so that a stack overflow can still be reported
  // (threads started by start_thread have their own).
  static const ThreadSignalStack main_stack;
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  // Not deferred: a fault inside the handler must reach it (see g_walking).
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int signo : kFatalSignals) ::sigaction(signo, &sa, nullptr);
}

void set_crash_restart_switches(const CrashRestartSwitches& s) {
  g_setup.ansi = s.ansi;
  g_setup.automation = s.automation;
  g_setup.minimized = s.minimized;
  g_setup.full_dumps = s.full_dumps;
  g_setup.recovering = s.recovering;
#ifdef KESTRUNE_TEST_HOOKS
  run_test_crash();
#endif
}

}  // namespace ke
