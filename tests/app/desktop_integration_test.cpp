/*
 * Tests desktop integration against a private desktop tree. The fixture points the data, config,
 * desktop and both search-path variables into a temporary folder, so associating, autostart and
 * shortcuts write only there. The tests check the entries written and the mimeapps.list edits that
 * keep other programs' defaults. When the tools are installed, entries are also checked with
 * desktop-file-validate and the default is queried with xdg-mime. mimeapps_edit and
 * desktop_entry_text are tested as pure text functions with no files involved.
 */
#include "app/desktop_integration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "foundation/text.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// Runs a shell command and gives its standard output; *status is pclose's (-1: not run).
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A failed popen started no shell; -1 keeps callers from reading it as success.
  if (!p) {
    *status = -1;
    return out;
  }
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *status = pclose(p);
  return out;
}

// "command -v" exits 0 only when the tool is found on PATH.
bool have(const char* tool) {
  int status = 0;
  run(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

// A desktop in a temporary folder: data, config and desktop folders of its own.
class DesktopTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (tmp.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() + "/config").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (tmp.path() + "/Desktop").c_str(), 1);
    // The search paths point at a folder the test never creates, so system-wide entries and
    // defaults cannot reach lookups such as xdg-mime's.
    setenv("XDG_DATA_DIRS", (tmp.path() + "/none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (tmp.path() + "/none").c_str(), 1);
  }
  // Unsets rather than restores the earlier values.
  void TearDown() override {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR", "XDG_DATA_DIRS",
                          "XDG_CONFIG_DIRS"})
      unsetenv(v);
  }
  // The file must exist even where the validator is missing. The validator must exit 0 and print
  // nothing, so warnings fail too.
  void expect_valid(const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tmp.exists(name));
    if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    int status = 0;
    std::string out = run("desktop-file-validate '" + tmp.file(name) + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
  }
  // The space in the path exercises the quoting of Exec.
  std::u16string exe = u16("/opt/kestrune app/kestrune");
  const std::string handler = "data/applications/kestrune.desktop";
};

TEST_F(DesktopTest, AssociateCheckAndUndo) {
  EXPECT_FALSE(is_associated(exe));
  ASSERT_TRUE(associate(exe));
  EXPECT_TRUE(is_associated(exe));
  expect_valid(handler);
  std::string entry = tmp.read(handler);
  EXPECT_NE(entry.find("\nExec=\"/opt/kestrune app/kestrune\" %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=application/x-bittorrent;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);  // no menu shortcut asked
  EXPECT_FALSE(has_shortcut(ShortcutFolder::kMenu));
  EXPECT_EQ(tmp.read("config/mimeapps.list"),
            "[Default Applications]\napplication/x-bittorrent=kestrune.desktop;\n");

  // xdg-mime reads the same mimeapps.list under XDG_CONFIG_HOME, so this confirms the edit is
  // understood outside the program.
  if (have("xdg-mime")) {
    int status = 0;
    std::string out = run("xdg-mime query default application/x-bittorrent", &status);
    EXPECT_EQ(out, "kestrune.desktop\n");
  }

  // Moving the program breaks the association until the next associate.
  EXPECT_FALSE(is_associated(u16("/usr/bin/kestrune")));
  ASSERT_TRUE(dissociate());
  EXPECT_FALSE(is_associated(exe));
  EXPECT_FALSE(tmp.exists(handler));
  // Dissociating removes only our key and leaves the section header.
  EXPECT_EQ(tmp.read("config/mimeapps.list"), "[Default Applications]\n");
}

// Our entry is put first in the other program's list and a trailing ';' is added. The spaces
// around '=' are dropped. The CRLF comment, the other keys and the other sections stay byte for
// byte.
TEST_F(DesktopTest, AnotherProgramsEntriesStay) {
  const std::string before =
      "# the user's own comment\r\n"
      "[Added Associations]\n"
      "application/x-bittorrent=other.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "text/plain=editor.desktop;\n"
      "application/x-bittorrent = other.desktop;spare.desktop\n"
      "image/png=viewer.desktop;\n"
      "[Removed Associations]\n"
      "x-scheme-handler/magnet=other.desktop;";
  tmp.write("config/mimeapps.list", before);
  ASSERT_TRUE(associate(exe));
  EXPECT_TRUE(is_associated(exe));
  std::string after = before;
  after.replace(after.find("application/x-bittorrent = "),
                std::string("application/x-bittorrent = other.desktop;spare.desktop").size(),
                "application/x-bittorrent=kestrune.desktop;other.desktop;spare.desktop;");
  EXPECT_EQ(tmp.read("config/mimeapps.list"), after);
  // Undoing hands the type back to the program that had it.
  ASSERT_TRUE(dissociate());
  EXPECT_EQ(mimeapps_default(tmp.read("config/mimeapps.list"), kTorrentMimeType),
            "other.desktop;spare.desktop;");
  std::string back = before;
  back.replace(back.find("application/x-bittorrent = "),
               std::string("application/x-bittorrent = other.desktop;spare.desktop").size(),
               "application/x-bittorrent=other.desktop;spare.desktop;");
  EXPECT_EQ(tmp.read("config/mimeapps.list"), back);
}

// Removing drops the whole line when ours was the only entry and keeps CRLF line ends. A line
// without our entry is left as it was, even without a trailing ';'.
TEST(Mimeapps, EditCases) {
  struct Case {
    const char* before;
    bool add;
    const char* after;
  } cases[] = {
      {"", true, "[Default Applications]\napplication/x-bittorrent=kestrune.desktop;\n"},
      {"[Other]\nx=y", true,
       "[Other]\nx=y\n\n[Default Applications]\napplication/x-bittorrent=kestrune.desktop;\n"},
      // Inserted after the section's last key, before a blank line and the next section.
      {"[Default Applications]\na=b;\n\n[X]\n", true,
       "[Default Applications]\na=b;\napplication/x-bittorrent=kestrune.desktop;\n\n[X]\n"},
      // Already first: nothing changes; a second copy of ours is folded.
      {"[Default "
       "Applications]\napplication/x-bittorrent=kestrune.desktop;o.desktop;kestrune.desktop;\n",
       true, "[Default Applications]\napplication/x-bittorrent=kestrune.desktop;o.desktop;\n"},
      // A line in another section is not the default line.
      {"[Added Associations]\napplication/x-bittorrent=o.desktop;\n", false,
       "[Added Associations]\napplication/x-bittorrent=o.desktop;\n"},
      {"[Default Applications]\r\napplication/x-bittorrent=kestrune.desktop;\r\nz=1\r\n", false,
       "[Default Applications]\r\nz=1\r\n"},
      {"[Default Applications]\napplication/x-bittorrent=o.desktop\n", false,
       "[Default Applications]\napplication/x-bittorrent=o.desktop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(mimeapps_edit(c.before, kTorrentMimeType, kDesktopEntryName, c.add), c.after);
  }
}

TEST_F(DesktopTest, AutostartOnAndOff) {
  EXPECT_FALSE(is_autostart_on());
  ASSERT_TRUE(update_autostart(true, exe));
  EXPECT_TRUE(is_autostart_on());
  expect_valid("config/autostart/kestrune.desktop");
  std::string entry = tmp.read("config/autostart/kestrune.desktop");
  // Unlike the handler, the autostart Exec has no %f argument.
  EXPECT_NE(entry.find("\nExec=\"/opt/kestrune app/kestrune\"\n"), std::string::npos) << entry;
  ASSERT_TRUE(update_autostart(false, exe));
  EXPECT_FALSE(is_autostart_on());
  EXPECT_FALSE(tmp.exists("config/autostart/kestrune.desktop"));
  // Turning autostart off when it is already off still succeeds.
  EXPECT_TRUE(update_autostart(false, exe));  // already off
}

TEST_F(DesktopTest, Shortcuts) {
  ASSERT_TRUE(create_shortcut(ShortcutFolder::kDesktop, exe));
  ASSERT_TRUE(create_shortcut(ShortcutFolder::kMenu, exe));
  EXPECT_TRUE(has_shortcut(ShortcutFolder::kDesktop));
  EXPECT_TRUE(has_shortcut(ShortcutFolder::kMenu));
  expect_valid("Desktop/kestrune.desktop");
  expect_valid(handler);
  struct stat st {};
  ASSERT_EQ(stat(tmp.file("Desktop/kestrune.desktop").c_str(), &st), 0);
  // The desktop shortcut must be executable by its owner.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // A menu shortcut makes the handler entry visible, so it has no NoDisplay key.
  EXPECT_EQ(tmp.read(handler).find("NoDisplay"), std::string::npos);

  // The menu entry is the handler too: associating keeps it shown, removing the menu
  // shortcut while associated only hides it, and dissociating then removes it.
  ASSERT_TRUE(associate(exe));
  EXPECT_TRUE(has_shortcut(ShortcutFolder::kMenu));
  ASSERT_TRUE(remove_shortcut(ShortcutFolder::kMenu, exe));
  EXPECT_FALSE(has_shortcut(ShortcutFolder::kMenu));
  EXPECT_TRUE(is_associated(exe));
  ASSERT_TRUE(dissociate());
  EXPECT_FALSE(tmp.exists(handler));

  ASSERT_TRUE(remove_shortcut(ShortcutFolder::kDesktop, exe));
  EXPECT_FALSE(tmp.exists("Desktop/kestrune.desktop"));
}

// '%' is doubled. In the file text each of ", $ and ` gets two backslashes before it, and each
// backslash becomes four.
TEST(DesktopEntry, ExecQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/kestrune", "Exec=\"/usr/bin/kestrune\" %f\n"},
      {"/a b/100%/k", "Exec=\"/a b/100%%/k\" %f\n"},
      {"/a\"$`/k", "Exec=\"/a\\\\\"\\\\$\\\\`/k\" %f\n"},
      {"/a\\b/k", "Exec=\"/a\\\\\\\\b/k\" %f\n"},
  };
  for (const Case& c : cases) {
    std::string text = desktop_entry_text(u16(c.path), true, false);
    EXPECT_NE(text.find(std::string("\n") + c.exec), std::string::npos) << text;
  }
  // A path containing a newline cannot be written into an entry, so the text is empty.
  EXPECT_EQ(desktop_entry_text(u16("/a\nb"), true, false), "");
}

}  // namespace
}  // namespace ke
