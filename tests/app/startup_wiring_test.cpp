// Start-up's calls into the application services, seen from outside the program: the
// updater step of "/AUTOUPDATE", the language chosen from the pack beside the executable,
// and the update check at start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/app/program_copy.h"
#include "tests/app/program_instance.h"
#include "tests/support/test_http_server.h"

namespace ke::test {
namespace {

class StartupWiringTest : public ProgramCopyTest {
 protected:
  void TearDown() override {
    for (const char* v : {"TMPDIR", "LC_ALL", "KESTRUNE_UPDATE_HOST"}) unsetenv(v);
    kill_running(tmp.file("old/kestrune"));
    ProgramCopyTest::TearDown();
  }

  // Runs the program without a window until its banner, then ends it with SIGTERM (the exit
  // routine saves the settings). Returns its standard error.
  std::string run_once() {
    Instance app(config_home(), {}, program());
    EXPECT_TRUE(app.wait_ready()) << app.err();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30), 0) << app.err();
    return app.err();
  }
};

// The program started as the updater of an older copy puts itself in its place, starts it
// and leaves nothing of itself behind.
TEST_F(StartupWiringTest, AutoupdateInstallsOverTheOldProgram) {
  tmp.write("t/.keep", "");
  setenv("TMPDIR", (tmp.path() + "/t/").c_str(), 1);
  tmp.write("old/kestrune", "#!/bin/sh\necho old\n");
  ASSERT_EQ(chmod(tmp.file("old/kestrune").c_str(), 0755), 0);
  const std::string new_program = tmp.read("app/kestrune");

  Instance updater(config_home(), {"/AUTOUPDATE", tmp.file("old/kestrune")}, program());
  EXPECT_EQ(updater.wait_exit(60), 0) << updater.err();
  EXPECT_TRUE(tmp.read("old/kestrune") == new_program);
  // The installed program runs (without a window, as nothing here has a display).
  EXPECT_TRUE(eventually([&] { return !running(tmp.file("old/kestrune")).empty(); }));
  // The clean-up script removes the updater's own file, then itself.
  EXPECT_TRUE(eventually([&] { return !tmp.exists("app/kestrune") && !tmp.exists("t/ke.sh"); }));
}

// The `language` setting as start-up leaves it: the locale's language when the pack beside
// the program has it, else English; a translation file with problems is reported.
TEST_F(StartupWiringTest, LanguageIsChosenAtStart) {
  struct Case {
    const char* name;
    bool pack;
    const char* setting;  // bencoded entry, or ""
    const char* locale;
    const char* stored;
  };
  const Case cases[] = {
      {"locale in the pack", true, "", "de_DE.UTF-8", "8:languagei25956e"},
      {"locale without a pack", false, "", "de_DE.UTF-8", "8:languagei0e"},
      {"set to a language the pack lacks", true, "8:languagei29286e", "C", "8:languagei0e"},
  };
  const std::string pack = std::filesystem::path(KESTRUNE_APP).parent_path() / "kestrune.lang";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tmp.file("app/kestrune.lang"));
    if (c.pack) std::filesystem::copy_file(pack, tmp.file("app/kestrune.lang"));
    write_settings(c.setting);
    setenv("LC_ALL", c.locale, 1);
    (void)run_once();
    EXPECT_NE(tmp.read("cfg/kestrune/settings.dat").find(c.stored), std::string::npos)
        << tmp.read("cfg/kestrune/settings.dat");
  }
  // A translation text with a line that matches nothing: the log beside the program, and
  // the warning.
  tmp.write("app/kestrune.lang.txt", "No such English text\nKein solcher Text\n");
  const std::string err = run_once();
  EXPECT_NE(tmp.read("app/kestrune.log").find("No such English text"), std::string::npos);
  EXPECT_NE(err.find("There were errors loading the language file."), std::string::npos) << err;
}

// With check_update set the program asks the update server at start; without a window the
// server's message goes to the log and stderr.
TEST_F(StartupWiringTest, UpdateCheckAtStart) {
  TestHttpServer server([](const HttpServerRequest&) {
    return HttpServerReply{
        TestHttpServer::reply(200, "d4:info18:A message for you.8:infotypei0ee")};
  });
  setenv("KESTRUNE_UPDATE_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  write_settings("12:check_updatei1e");
  Instance app(config_home(), {}, program());
  ASSERT_TRUE(app.wait_ready()) << app.err();
  EXPECT_TRUE(eventually([&] { return app.err().find("A message for you.") != std::string::npos; }))
      << app.err();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target.rfind("/checkupdate.php?ts=", 0), 0u);
}

}  // namespace
}  // namespace ke::test
