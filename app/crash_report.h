// Crash reports: a handler for the fatal signals that writes a text report beside the
// executable and restarts the program in recovery mode, and the upload of that report by
// the restarted instance.
//
// The report ("%d-kestrune.%.4x.dmp" in the executable's folder, build 380 and a random
// 16-bit number) is 8-bit text with CRLF line ends: the build, the signal and the faulting
// address, the registers (x86-64: RAX..R15, RIP, EFLAGS), the 24 code bytes at the
// instruction pointer, up to 64 lines of 8 stack words from the stack pointer upwards, the
// name and id of the crashing thread, its top frames (return addresses, with the module and
// offset where known, ready for addr2line), and the kernel's release. Memory that cannot be
// read shows as question marks; nothing is read through a pointer that might fault.
//
// The handler runs on the crashing thread's alternate signal stack (the main thread's, set up
// here, or the one start_thread gives every thread it starts), so a stack overflow is
// reported too; it allocates nothing and takes no lock. A fault while it runs ends the
// process at once. Once the report is written it tells the user on stderr and starts the
// program again as "kestrune [mode switches] /RECOVER <dump>"; the restarted instance asks
// whether to send the report (crash_submit_question: a window's box, else the terminal) and
// uploads it with start_crash_upload only on Yes. Where nobody can be asked, nothing is sent
// and the report stays. The crashed process then ends by the signal's default action (a
// core dump where the system keeps them).
//
// Threads: install_crash_handler and set_crash_restart_switches on the main thread at
// start-up; the upload on its own thread; take_crash_upload_message on the thread that shows
// it (the window's timer, or the main loop without a window).
#pragma once

#include <string>
#include <string_view>

namespace ke {

// The server's path of an upload: "/crash.php?ver=380U".
inline constexpr char kCrashUploadPath[] = "/crash.php?ver=380U";
// An upload result (the status text included) keeps at most this many characters.
inline constexpr size_t kCrashResultLimit = 100;

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Call once, first
// thing at start-up.
void install_crash_handler();

// The switches of this start that a restart after a crash keeps, so that an instance
// without a window (or in narrow-text mode, or minimised) comes back as the same kind.
struct CrashRestartSwitches {
  bool ansi = false;
  bool automation = false;
  bool minimized = false;
  bool full_dumps = false;
  // This start is a restart after a crash ("/RECOVER"): should it crash within a minute,
  // it is not restarted again.
  bool recovering = false;
};
void set_crash_restart_switches(const CrashRestartSwitches& switches);

// The question a window asks the restarted instance's user before start_crash_upload.
[[nodiscard]] std::u16string crash_submit_question(std::u16string_view dump);

// Sends the report at `dump` to the crash-report server (endpoint_crash_host(), port 80
// unless the endpoint names one) as the body of a POST of kCrashUploadPath with
// "Content-type: application/binary", and waits for the answer. Returns "" for status 200,
// else the failure: "Can't load crash dump file", "Error %d : " with the status and the
// server's status text, or the text of the connection's failure. Never retries. Blocks for
// up to a minute: call it on a thread of its own.
[[nodiscard]] std::u16string upload_crash_dump(std::u16string_view dump);

// Runs upload_crash_dump on its own thread and keeps a failure for
// take_crash_upload_message.
void start_crash_upload(std::u16string_view dump);

// Once, after a failed upload: "Unable to send crash report to server:\r\n" and the result.
// False while the upload runs, after a success, and after the message was taken.
[[nodiscard]] bool take_crash_upload_message(std::u16string* text);

}  // namespace ke
