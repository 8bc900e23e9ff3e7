// Crash reports: the upload against a local server, and the program itself crashing (the
// test build's crash trigger, or a fatal signal from outside): the report beside the
// executable, the restart with /RECOVER, the upload of the restarted instance, a fault
// inside the handler, and a folder where no report can be written.
#include "app/crash_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/endpoints.h"
#include "foundation/ui_strings.h"
#include "net/error_text.h"
#include "platform/error.h"
#include "tests/app/program_copy.h"
#include "tests/app/program_instance.h"
#include "tests/interop/interop_util.h"
#include "tests/support/test_http_server.h"

namespace ke::test {
namespace {

constexpr char kRestartNotice[] =
    "Kestrune has crashed, and Kestrune will now restart.\n\nA crash dump has been saved as: ";
constexpr char kNotWritten[] = "Kestrune has crashed. Unable to generate crash dump.\n";
constexpr char kKeptUnasked[] =
    "Nobody could be asked whether to send the crash report, so it was not sent. It is kept as ";
constexpr char kKeptAsked[] = "The crash report was not sent. It is kept as ";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Points the crash-report endpoint at a server for the test's duration (this process and
// the programs it starts: the first of two settings of a variable wins).
class CrashHost {
 public:
  explicit CrashHost(uint16_t port) {
    setenv("KESTRUNE_CRASH_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    endpoints_reload();
  }
  ~CrashHost() {
    unsetenv("KESTRUNE_CRASH_HOST");
    endpoints_reload();
  }
};

// A pseudo-terminal: the program gets its far end as standard input and error; the test
// reads what the program says there and types its answers.
class Terminal {
 public:
  Terminal() {
    near_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (near_ < 0 || grantpt(near_) != 0 || unlockpt(near_) != 0) return;
    far_ = open(ptsname(near_), O_RDWR | O_NOCTTY);
    (void)fcntl(near_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (far_ >= 0) close(far_);
    if (near_ >= 0) close(near_);
  }
  int far_end() const { return far_; }
  // Everything said so far.
  const std::string& text() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(near_, buffer, sizeof buffer)) > 0) text_.append(buffer, size_t(n));
    return text_;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(near_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

 private:
  int near_ = -1, far_ = -1;
  std::string text_;
};

// ---- The upload ----

class CrashUploadTest : public TempDirTest {};

TEST_F(CrashUploadTest, PostsTheFileAndReportsEachFailure) {
  const std::string report = "*** Kestrune Crash Report ***\r\n" + std::string(70000, 'x');
  tmp.write("380-kestrune.1a2b.dmp", report);
  const std::string long_reason(150, 'r');
  struct Case {
    const char* name;
    std::string reply;
    std::u16string result;
  };
  const Case cases[] = {
      {"ok", TestHttpServer::reply(200, "thanks"), u""},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", u"Error 404 : Not Found"},
      {"long status text", "HTTP/1.0 500 " + long_reason + "\r\n\r\n",
       u"Error 500 : " + std::u16string(kCrashResultLimit - 12, u'r')},
      {"no status line", "hello\r\n\r\n", ui_text(262)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const HttpServerRequest&) { return HttpServerReply{c.reply}; });
    CrashHost host(server.port());
    EXPECT_EQ(upload_crash_dump(tmp.wfile("380-kestrune.1a2b.dmp")), c.result);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/crash.php?ver=380U");
    EXPECT_EQ(requests[0].header("Content-type"), "application/binary");
    EXPECT_EQ(requests[0].body, report);
  }
}

TEST_F(CrashUploadTest, NothingToSendOrNobodyListening) {
  // A port that was just free: nobody listens there.
  uint16_t closed = 0;
  {
    TestHttpServer gone([](const HttpServerRequest&) { return HttpServerReply{}; });
    closed = gone.port();
  }
  CrashHost host(closed);
  EXPECT_EQ(upload_crash_dump(tmp.wfile("missing.dmp")), u"Can't load crash dump file");
  tmp.write("380-kestrune.0001.dmp", "report");
  EXPECT_EQ(upload_crash_dump(tmp.wfile("380-kestrune.0001.dmp")),
            std::u16string(error_text(kWsaConnRefused)));
}

TEST_F(CrashUploadTest, FailureIsReportedOnce) {
  tmp.write("380-kestrune.0002.dmp", "report");
  TestHttpServer server(
      [](const HttpServerRequest&) { return HttpServerReply{"HTTP/1.1 404 Not Found\r\n\r\n"}; });
  CrashHost host(server.port());
  std::u16string text;
  start_crash_upload(tmp.wfile("380-kestrune.0002.dmp"));
  ASSERT_TRUE(eventually([&] { return take_crash_upload_message(&text); }));
  EXPECT_EQ(text, u"Unable to send crash report to server:\r\nError 404 : Not Found");
  EXPECT_FALSE(take_crash_upload_message(&text));
}

// ---- The program crashing ----

class CrashProgramTest : public ProgramCopyTest {
 protected:
  void SetUp() override {
#ifndef KESTRUNE_TEST_HOOKS
    GTEST_SKIP() << "the program of this build has no crash trigger";
#endif
    ProgramCopyTest::SetUp();
  }
  void TearDown() override {
    unsetenv("KESTRUNE_TEST_CRASH");
    ProgramCopyTest::TearDown();
  }

  // The reports in the program's folder.
  std::vector<std::string> dumps() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(tmp.file("app").c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".dmp") names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }

  // Runs the program with the crash trigger until the first process ends.
  std::unique_ptr<Instance> crash(const char* how) {
    setenv("KESTRUNE_TEST_CRASH", how, 1);
    auto app = std::make_unique<Instance>(config_home(), std::vector<std::string>{}, program());
    unsetenv("KESTRUNE_TEST_CRASH");
    (void)app->wait_exit(60);
    return app;
  }

  // The function that addr2line names for a frame line " ADDRESS kestrune+0xOFFSET".
  std::string function_of(const std::string& frame) const {
    const size_t at = frame.find("kestrune+0x");
    if (at == std::string::npos) return "";
    const RunResult r =
        run_program({"addr2line", "-f", "-C", "-e", program(), frame.substr(at + 9)}, 30);
    return r.out.substr(0, r.out.find('\n'));
  }
};

// A crash on a named thread, a stack overflow on the main thread and on a named thread (the
// handler runs on the thread's own alternate stack) and a stack pointer into nothing (no
// stack words, no frames, still a report): each writes its report and restarts with
// /RECOVER. The restarted instance has no terminal to ask whether to send the report, so it
// sends nothing and says where the report is kept.
TEST_F(CrashProgramTest, ReportsAndRestartsWithoutSendingUnasked) {
  struct Case {
    const char* how;
    const char* thread;
    const char* function;  // of the top frame; null: the stack cannot be walked
  };
  std::vector<Case> cases = {{"thread", "crash-trigger", "crash_trigger_fault"},
                             {"overflow", "kestrune", "crash_trigger_recurse"},
                             {"threadoverflow", "crash-overflow", "crash_trigger_recurse"}};
#if defined(__x86_64__)
  cases.push_back({"badstack", "kestrune", nullptr});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    for (const std::string& d : dumps()) std::remove(tmp.file("app/" + d).c_str());
    TestHttpServer server(
        [](const HttpServerRequest&) { return HttpServerReply{TestHttpServer::reply(200, "")}; });
    CrashHost host(server.port());
    auto app = crash(c.how);
    EXPECT_EQ(app->term_signal(), SIGSEGV);

    const std::vector<std::string> names = dumps();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(380-kestrune\.[0-9a-f]{4}\.dmp)")));
    const std::string report = tmp.read("app/" + names[0]);
    EXPECT_EQ(report.rfind("*** Kestrune Crash Report ***\r\nBuild: 262017C (380) built on ", 0),
              0u);
    EXPECT_NE(report.find("Exception 0000000B at "), std::string::npos);
    EXPECT_NE(report.find("\r\nBytes at CS:RIP:\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\n\r\nStack trace: \r\n "), std::string::npos);
    EXPECT_NE(report.find("\r\nThread: " + std::string(c.thread) + " ("), std::string::npos);
    EXPECT_NE(report.find("\r\nSystem information:\r\n Linux "), std::string::npos);
    const size_t frames = report.find("Frames:\r\n");
    ASSERT_NE(frames, std::string::npos);
    const std::string top = report.substr(frames + 9, report.find("\r\n", frames + 9) - frames - 9);
    if (!c.function) {
      std::string unreadable;
      for (int i = 0; i < 8; ++i) unreadable += " ????????????????";
      EXPECT_NE(report.find("Stack trace: \r\n" + unreadable + "\r\n\r\nThread: "),
                std::string::npos);
      // Whether the unwinder faults on such a stack or stops by itself depends on the code
      // generated; either way the report is whole (checked above) and the program restarts.
    } else if (std::system("command -v addr2line >/dev/null 2>&1") == 0) {
      EXPECT_NE(function_of(top).find(c.function), std::string::npos) << top;
    }

    const std::string path = tmp.file("app/" + names[0]);
    EXPECT_NE(app->err().find(kRestartNotice + path + ".\n"), std::string::npos);
    ASSERT_TRUE(eventually(
        [&] { return app->err().find(kKeptUnasked + path + ".") != std::string::npos; }))
        << app->err();
    // The restarted instance is an ordinary one: it ends by its exit routine.
    EXPECT_FALSE(running(program()).empty());
    for (pid_t pid : running(program())) kill(pid, SIGTERM);
    ASSERT_TRUE(eventually([&] { return running(program()).empty(); }));
    EXPECT_TRUE(server.requests().empty());
  }
}

// On a terminal the restarted instance asks; "y" sends the report (a refused upload is said
// once), Enter (No) keeps it.
TEST_F(CrashProgramTest, TerminalAnswerDecidesTheUpload) {
  struct Case {
    const char* answer;
    bool sends;
  } cases[] = {{"y\n", true}, {"\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    for (const std::string& d : dumps()) std::remove(tmp.file("app/" + d).c_str());
    TestHttpServer server(
        [](const HttpServerRequest&) { return HttpServerReply{TestHttpServer::reply(404, "")}; });
    CrashHost host(server.port());
    Terminal terminal;
    ASSERT_GE(terminal.far_end(), 0);
    setenv("KESTRUNE_TEST_CRASH", "thread", 1);
    Instance app(config_home(), {}, program(), terminal.far_end());
    unsetenv("KESTRUNE_TEST_CRASH");
    (void)app.wait_exit(60);
    ASSERT_EQ(dumps().size(), 1u);
    const std::string path = tmp.file("app/" + dumps()[0]);
    ASSERT_TRUE(eventually([&] {
      return terminal.text().find("Do you want to submit this dump to the developers? [y/N] ") !=
             std::string::npos;
    })) << terminal.text();
    EXPECT_NE(terminal.text().find("A crash dump has been saved as: " + path + "."),
              std::string::npos);
    terminal.type(c.answer);
    if (c.sends) {
      ASSERT_TRUE(eventually([&] { return !server.requests().empty(); })) << terminal.text();
      const HttpServerRequest request = server.requests()[0];
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/crash.php?ver=380U");
      EXPECT_EQ(request.header("Content-type"), "application/binary");
      EXPECT_EQ(request.body, tmp.read("app/" + dumps()[0]));
      ASSERT_TRUE(eventually(
          [&] { return terminal.text().find("Error 404 : Status") != std::string::npos; }));
    } else {
      ASSERT_TRUE(eventually(
          [&] { return terminal.text().find(kKeptAsked + path + ".") != std::string::npos; }))
          << terminal.text();
    }
    for (pid_t pid : running(program())) kill(pid, SIGTERM);
    ASSERT_TRUE(eventually([&] { return running(program()).empty(); }));
    EXPECT_EQ(server.requests().size(), c.sends ? 1u : 0u);
    // (The terminal turns each line end into CR LF.)
    EXPECT_EQ(count_of(terminal.text(), "Unable to send crash report to server:"),
              c.sends ? 1u : 0u)
        << terminal.text();
  }
}

// An abort whose handling faults again: the second fault ends the process by its own signal,
// without a second report and without a restart.
TEST_F(CrashProgramTest, FaultInsideTheHandlerEndsTheProcess) {
  TestHttpServer server(
      [](const HttpServerRequest&) { return HttpServerReply{TestHttpServer::reply(200, "")}; });
  CrashHost host(server.port());
  auto app = crash("handler");
  EXPECT_EQ(app->term_signal(), SIGSEGV);
  const std::vector<std::string> names = dumps();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(tmp.read("app/" + names[0]).find("Exception 00000006 at "), std::string::npos);
  EXPECT_EQ(app->err().find(kRestartNotice), std::string::npos);
  EXPECT_TRUE(running(program()).empty());
}

// A recovery start that crashes at once writes its report but does not restart again.
TEST_F(CrashProgramTest, CrashRightAfterARestartDoesNotRestart) {
  setenv("KESTRUNE_TEST_CRASH", "thread", 1);
  Instance app(config_home(), {"/RECOVER", tmp.file("app/380-kestrune.0000.dmp")}, program());
  unsetenv("KESTRUNE_TEST_CRASH");
  (void)app.wait_exit(60);
  EXPECT_EQ(app.term_signal(), SIGSEGV);
  EXPECT_EQ(dumps().size(), 1u);
  EXPECT_NE(app.err().find("crashed again right after a restart"), std::string::npos) << app.err();
  EXPECT_EQ(app.err().find(kRestartNotice), std::string::npos);
  EXPECT_TRUE(running(program()).empty());
}

// A fatal signal while the program's folder takes no file: the user is told, and nothing
// restarts.
TEST_F(CrashProgramTest, UnwritableFolderGivesTheMessage) {
  for (const bool remove_folder : {false, true}) {
    SCOPED_TRACE(remove_folder ? "folder removed" : "folder read-only");
    if (!remove_folder && geteuid() == 0) continue;  // root writes anywhere
    Instance app(config_home(), {}, program());
    ASSERT_TRUE(app.wait_ready()) << app.err();
    if (remove_folder)
      std::filesystem::remove_all(tmp.file("app"));
    else
      ASSERT_EQ(chmod(tmp.file("app").c_str(), 0555), 0);
    app.signal(SIGSEGV);
    (void)app.wait_exit(30);
    EXPECT_EQ(app.term_signal(), SIGSEGV);
    EXPECT_NE(app.err().find(kNotWritten), std::string::npos) << app.err();
    EXPECT_EQ(app.err().find(kRestartNotice), std::string::npos);
    EXPECT_TRUE(dumps().empty());
    if (!remove_folder) {
      ASSERT_EQ(chmod(tmp.file("app").c_str(), 0755), 0);
    }
  }
}

}  // namespace
}  // namespace ke::test
