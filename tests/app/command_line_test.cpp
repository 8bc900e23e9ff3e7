// Splitting a command line and reading the start-up switches in their fixed order.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace ke::app {
namespace {

TEST(CommandLine, Splits) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"kestrune  a\tb", {"kestrune", "a", "b"}},
      {"k \"two words\" c", {"k", "two words", "c"}},
      {"k \"unterminated quote", {"k", "unterminated quote"}},
      {"k \"\" x", {"k", "", "x"}},
      {"   ", {}},
      {"0 1 2 3 4 5 6 7 8 9 10 11", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.tokens) << c.line;
}

StartupOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kestrune");
  return parse_startup_switches(args);
}

TEST(CommandLine, SwitchesInOrder) {
  StartupOptions o =
      parse({"/ansi", "/AUTOMATION", "--minimized", "/bigdump", "--directory", "/d", "x.torrent"});
  EXPECT_TRUE(o.ansi_mode && o.automation_mode && o.start_minimized && o.full_dumps);
  EXPECT_EQ(o.startup_directory, "/d");
  EXPECT_EQ(o.startup_file, "x.torrent");

  // Out of order: /ANSI after /MINIMIZED is no switch but the start-up file.
  o = parse({"/MINIMIZED", "/ANSI"});
  EXPECT_TRUE(o.start_minimized);
  EXPECT_FALSE(o.ansi_mode);
  EXPECT_EQ(o.startup_file, "/ANSI");

  // /DIRECTORY as the last token needs its folder: it becomes the start-up file.
  o = parse({"/DIRECTORY"});
  EXPECT_TRUE(o.startup_directory.empty());
  EXPECT_EQ(o.startup_file, "/DIRECTORY");

  // /AUTOUPDATE needs a path after it.
  EXPECT_FALSE(parse({"/AUTOUPDATE"}).autoupdate);
  o = parse({"--autoupdate", "/tmp/new", "ignored"});
  EXPECT_TRUE(o.autoupdate);
  EXPECT_EQ(o.autoupdate_path, "/tmp/new");
  EXPECT_TRUE(o.startup_file.empty());
}

TEST(CommandLine, Recover) {
  StartupOptions o = parse({"/RECOVER", "dump.txt"});
  EXPECT_TRUE(o.recover);
  EXPECT_EQ(o.recover_dump, "dump.txt");
  EXPECT_TRUE(o.startup_file.empty());
  // More than one token after it: none names the dump, and all are ignored.
  o = parse({"--recover", "a", "b"});
  EXPECT_TRUE(o.recover);
  EXPECT_TRUE(o.recover_dump.empty());
  EXPECT_TRUE(o.startup_file.empty());
}

TEST(CommandLine, HelpAndVersionAnywhere) {
  EXPECT_TRUE(parse({"/AUTOMATION", "--help"}).help);
  EXPECT_TRUE(parse({"/?"}).help);
  EXPECT_TRUE(parse({"x", "--version"}).version);
  EXPECT_FALSE(parse({"--versions"}).version);
}

}  // namespace
}  // namespace ke::app
