/*
 * Tests locale detection from environment variables, XDG folder lookup, the temp folder and
 * temp-file creation, and the executable's own path. Each case sets its variables through
 * ScopedEnv, which records the earlier values and puts them back at scope end. This keeps one
 * case's settings out of the next.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// Sets environment variables for one scope and puts the old values back afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable. A variable that was absent is saved as nullopt, so the
  // destructor unsets it again instead of leaving it empty. If a name appears twice, emplace keeps
  // the first saved value.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name);
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// LC_ALL is checked first, then LC_MESSAGES, then LANG, and an empty value counts as unset. "C"
// and "POSIX" give no language even when LANG has one. The codeset after the dot is dropped, and a
// bare "en" gives a language with no country.
TEST(UserDirs, LocaleLanguageAndCountry) {
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* country;
  } cases[] = {
      {"de_DE.UTF-8", "fr_FR", "it_IT", "de", "DE"},
      {nullptr, "fr_CA.UTF-8", "it_IT", "fr", "CA"},
      {"", "", "pt_BR", "pt", "BR"},
      {nullptr, nullptr, "C.UTF-8", "", ""},
      {"POSIX", nullptr, "de_DE", "", ""},
      {nullptr, nullptr, "en", "en", ""},
      {nullptr, nullptr, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
    EXPECT_EQ(locale_language(), c.language) << (c.lang ? c.lang : "-");
    EXPECT_EQ(locale_country(), c.country) << (c.lang ? c.lang : "-");
  }
}

TEST(UserDirs, XdgFolders) {
  test::TempDir home;
  // Values in user-dirs.dirs may begin with $HOME, which is expanded, and a trailing slash is
  // dropped, as the /srv/downloads entry shows.
  home.write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n");
  std::u16string h = home.wpath();
  {
    // The relative XDG_DATA_HOME is ignored, so data_home falls back to $HOME/.local/share and
    // applications_dir builds on that.
    ScopedEnv env{{"HOME", home.path().c_str()},
                  {"XDG_CONFIG_HOME", nullptr},
                  {"XDG_DATA_HOME", "relative/is/ignored"},
                  {"XDG_DOWNLOAD_DIR", nullptr},
                  {"XDG_DESKTOP_DIR", nullptr}};
    EXPECT_EQ(home_dir(), h);
    EXPECT_EQ(config_home(), h + u"/.config");
    EXPECT_EQ(data_home(), h + u"/.local/share");
    EXPECT_EQ(applications_dir(), h + u"/.local/share/applications");
    EXPECT_EQ(autostart_dir(), h + u"/.config/autostart");
    EXPECT_EQ(desktop_dir(), h + u"/Schreibtisch");
    EXPECT_EQ(download_dir(), u"/srv/downloads");
  }
  {
    // Explicit settings win; without user-dirs.dirs the defaults apply.
    ScopedEnv env{{"HOME", home.path().c_str()},
                  {"XDG_CONFIG_HOME", "/cfg/"},
                  {"XDG_DATA_HOME", "/data"},
                  {"XDG_DOWNLOAD_DIR", "/dl"},
                  {"XDG_DESKTOP_DIR", nullptr}};
    // With XDG_CONFIG_HOME at /cfg, the user-dirs.dirs under HOME is no longer read, so
    // desktop_dir falls back to $HOME/Desktop. The trailing slash of "/cfg/" is trimmed.
    EXPECT_EQ(config_home(), u"/cfg");
    EXPECT_EQ(applications_dir(), u"/data/applications");
    EXPECT_EQ(download_dir(), u"/dl");
    EXPECT_EQ(desktop_dir(), h + u"/Desktop");
  }
}

TEST(UserDirs, TempFolderAndTempFiles) {
  test::TempDir dir;
  {
    ScopedEnv env{{"TMPDIR", dir.path().c_str()}};
    EXPECT_EQ(temp_dir(), dir.wpath() + u"/");
  }
  {
    // An empty TMPDIR counts as unset and gives /tmp/. Both results here end in a slash.
    ScopedEnv env{{"TMPDIR", ""}};
    EXPECT_EQ(temp_dir(), u"/tmp/");
  }
  std::u16string a, b;
  ASSERT_EQ(create_temp_file(dir.wpath(), u"ket", &a), 0);
  // The directory is accepted with or without a trailing slash. The name is the prefix plus six
  // characters, so the expected length is directory, slash, 3 and 6.
  ASSERT_EQ(create_temp_file(dir.wpath() + u"/", u"ket", &b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir.wpath() + u"/ket", 0), 0u);
  EXPECT_EQ(a.size(), dir.wpath().size() + 1 + 3 + 6);
  EXPECT_TRUE(fs_exists(a));
  std::u16string none;
  // When the directory is missing, creation fails and the output string stays empty.
  EXPECT_NE(create_temp_file(dir.wpath() + u"/missing", u"ket", &none), 0);
  EXPECT_TRUE(none.empty());
}

TEST(UserDirs, ExecutablePath) {
  std::u16string exe = exe_path();
  // This assumes the test binary is named platform_tests. exe_dir is the path without its final
  // slash and name.
  EXPECT_EQ(exe.substr(exe.rfind(u'/') + 1), u"platform_tests");
  EXPECT_EQ(exe_dir() + u"/platform_tests", exe);
}

}  // namespace
}  // namespace ke
