#include "app/update_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/text.h"
#include "platform/thread.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ke {
namespace {

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    sleep_ms(10);
  }
  return done();
}

class UpdateInstallTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    tmp.write("t/.keep", "");
    setenv("TMPDIR", (tmp.path() + "/t/").c_str(), 1);
    tmp.write("app/kestrune", "#!/bin/sh\necho old\n");
    chmod(tmp.file("app/kestrune").c_str(), 0755);
    new_program = "#!/bin/sh\necho \"started $#\" > '" + tmp.file("started") + "'\n";
    tmp.write("t/ketNEW", new_program);
    chmod(tmp.file("t/ketNEW").c_str(), 0700);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  std::string new_program;
};

struct Asked {
  int count = 0;
  bool retry = false;
  pid_t kill_first = 0;
};
bool ask(void* user) {
  auto* a = static_cast<Asked*>(user);
  ++a->count;
  if (a->kill_first) {
    kill(a->kill_first, SIGKILL);
    waitpid(a->kill_first, nullptr, 0);
    a->kill_first = 0;
  }
  return a->retry;
}

TEST_F(UpdateInstallTest, ReplacesStartsAndCleansUp) {
  Asked asked;
  EXPECT_EQ(run_updater(tmp.wfile("t/ketNEW"), tmp.wfile("app/kestrune"), ask, &asked, 1),
            kUpdaterInstalled);
  EXPECT_EQ(asked.count, 0);
  EXPECT_EQ(tmp.read("app/kestrune"), new_program);
  EXPECT_TRUE(eventually([&] { return tmp.read("started") == "started 0\n"; }));
  // The clean-up script removes the updater's file, then itself.
  EXPECT_TRUE(eventually([&] { return !tmp.exists("t/ketNEW") && !tmp.exists("t/ke.sh"); }));
  EXPECT_TRUE(updater_running());  // this process holds the lock until it ends
}

// While the old program runs the updater waits, asks after 26 tries, and goes on after
// Retry; Cancel leaves the old program as it was.
TEST_F(UpdateInstallTest, WaitsForTheOldProgram) {
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry);
    ASSERT_EQ(std::system(("cp /bin/sleep '" + tmp.file("app/kestrune") + "'").c_str()), 0);
    std::string old = tmp.read("app/kestrune");
    std::string path = tmp.file("app/kestrune");
    char* argv[] = {const_cast<char*>("kestrune"), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(eventually([&] { return executable_in_use(tmp.wfile("app/kestrune")); }));
    Asked asked{0, retry, retry ? pid : 0};
    int result = run_updater(tmp.wfile("t/ketNEW"), tmp.wfile("app/kestrune"), ask, &asked, 1);
    EXPECT_EQ(asked.count, 1);
    if (retry) {
      EXPECT_EQ(result, kUpdaterInstalled);
      EXPECT_EQ(tmp.read("app/kestrune"), new_program);
    } else {
      EXPECT_EQ(result, kUpdaterGaveUp);
      EXPECT_EQ(tmp.read("app/kestrune"), old);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // The clean-up script removes itself last: once it is gone it can no longer delete the
    // updater written anew for the next round.
    EXPECT_TRUE(eventually([&] { return !tmp.exists("t/ketNEW") && !tmp.exists("t/ke.sh"); }));
    tmp.write("t/ketNEW", new_program);
    chmod(tmp.file("t/ketNEW").c_str(), 0700);
  }
}

TEST_F(UpdateInstallTest, StartWaitsForTheUpdatersLock) {
  // An updater that takes the lock is waited for.
  std::string lock = tmp.file("t/kestrune-updater-" + std::to_string(getuid()) + ".lock");
  std::string locking = "#!/bin/sh\nexec 9>'" + lock + "'\nflock 9\necho \"$1 $2\" > '" +
                        tmp.file("args") + "'\nsleep 2\n";
  EXPECT_TRUE(start_updater(reinterpret_cast<const uint8_t*>(locking.data()), locking.size(),
                            u"/opt/k dir/kestrune", 200, 10));
  EXPECT_TRUE(eventually([&] { return tmp.read("args") == "/AUTOUPDATE /opt/k dir/kestrune\n"; }));
  EXPECT_TRUE(eventually([&] { return !updater_running(); }));
  ASSERT_EQ(std::system(("rm -f '" + tmp.file("t") + "'/ket*").c_str()), 0);

  // One that finished its work before the first look (exit status 0) counts as started; one
  // that failed, or never takes the lock, is given up.
  struct Case {
    const char* script;
    bool started;
  } cases[] = {{"#!/bin/sh\nexit 0\n", true},
               {"#!/bin/sh\nexit 1\n", false},
               {"#!/bin/sh\nsleep 1\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string text = c.script;
    EXPECT_EQ(start_updater(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                            u"/opt/kestrune", 20, 10),
              c.started);
    if (!c.started) {
      EXPECT_NE(std::system(("ls '" + tmp.file("t") + "' | grep -q '^ket'").c_str()), 0);
    }
    ASSERT_EQ(std::system(("rm -f '" + tmp.file("t") + "'/ket*").c_str()), 0);
  }
}

TEST_F(UpdateInstallTest, ScriptQuotesItsPaths) {
  tmp.write("t/it's ket", "x");
  std::u16string script = tmp.wfile("t/a $b.sh");
  std::string text = updater_script_text(tmp.wfile("t/it's ket"), script);
  tmp.write("t/a $b.sh", text);
  ASSERT_EQ(std::system(("sh '" + tmp.file("t/a $b.sh") + "'").c_str()), 0);
  EXPECT_FALSE(tmp.exists("t/it's ket"));
  EXPECT_FALSE(tmp.exists("t/a $b.sh"));
}

}  // namespace
}  // namespace ke
