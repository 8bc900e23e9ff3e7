/*
 * Tests how the program chooses and applies its interface language: a packed file of translated
 * languages picked by setting or locale, a plain translation text file applied on top and checked
 * line by line, and the log of problems written beside them. The fixture resets the global UI
 * strings before and after each test, then points `language_files` at temporary files. Helpers
 * build pack text by swapping one string of the English text, so each case changes only the
 * strings it checks. Standalone tests cover the log line format and the key derived from a locale
 * code.
 */
#include "app/language.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

constexpr int32_t kGerman = 0x6564;  // "de"
constexpr int32_t kFrench = 0x7266;  // "fr"

// Passes the length so the 0 separators inside list strings are kept; `std::u16string(ui_text(n))`
// stops at the first 0.
std::u16string text_of(int n) {
  return std::u16string(ui_text(n), ui_text_length(n));
}

// The English pack text with string n replaced (UTF-8, 0x01 between items).
std::string pack_text_with(int n, const std::string& replacement) {
  // String n begins after the n-th 0: n = 0 starts at offset 0, n = 2 starts just past the second
  // 0.
  std::string text = english_pack_text();
  size_t begin = 0;
  for (int i = 0; i < n; ++i) begin = text.find('\0', begin) + 1;
  size_t end = text.find('\0', begin);
  return text.replace(begin, end - begin, replacement);
}

// Searching again from at + 1 counts overlapping matches, so "aa" occurs twice in "aaa".
int count_of(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++count;
  return count;
}

class LanguageTest : public test::TempDirTest {
 protected:
  // The UI strings are global, so a test that switched language would otherwise leave it switched
  // for the next test.
  void SetUp() override { ui_reset_texts(); }
  void TearDown() override { ui_reset_texts(); }
  void write_pack(const std::vector<PackLanguage>& languages) {
    std::string pack = make_language_pack(languages);
    ASSERT_FALSE(pack.empty());
    tmp.write("kestrune.lang", pack);
  }
  // The UTF-8 name is split into two literals because "a" is a hex digit and would otherwise
  // extend the "\xA7" escape.
  void write_two_languages() {
    write_pack({{uint32_t(kGerman), "Deutsch", pack_text_with(64, "&Jawohl")},
                {uint32_t(kFrench),
                 "Fran\xC3\xA7"
                 "ais",
                 pack_text_with(1, "Tous\x01*.*\x01")}});
  }
  // The tests write kestrune.lang and kestrune.lang.txt, and read kestrune.log, beside this base
  // name in the temporary folder.
  LanguageFiles files = language_files(tmp.wfile("kestrune"));
};

// A positive setting picks that language whatever the locale, 0 picks English, -1 follows the
// locale, and a key or locale missing from the pack falls back to English and is stored as 0.
TEST_F(LanguageTest, PackSwitchesBySettingAndLocale) {
  write_two_languages();
  struct Case {
    int32_t setting;
    const char* locale;
    int32_t stored;
    const char16_t* ok;    // UI string 64
    std::u16string files;  // UI string 1, items included
  } cases[] = {
      {kGerman, "fr", kGerman, u"&Jawohl", std::u16string(u"All files (*.*)\0*.*\0", 20)},
      {kFrench, "de", kFrench, u"&OK", std::u16string(u"Tous\0*.*\0", 9)},
      {0, "de", 0, u"&OK", std::u16string(u"All files (*.*)\0*.*\0", 20)},
      {-1, "de", kGerman, u"&Jawohl", std::u16string(u"All files (*.*)\0*.*\0", 20)},
      {-1, "it", 0, u"&OK", std::u16string(u"All files (*.*)\0*.*\0", 20)},
      {-1, "", 0, u"&OK", std::u16string(u"All files (*.*)\0*.*\0", 20)},
      {0x7469, "de", 0, u"&OK", std::u16string(u"All files (*.*)\0*.*\0", 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Without the reset, strings from the previous case would stay applied when this case falls
    // back to English.
    ui_reset_texts();
    LanguageSelection s = select_language_from(files, c.setting, c.locale);
    EXPECT_EQ(s.language, c.stored);
    EXPECT_FALSE(s.show_warning);
    EXPECT_EQ(std::u16string(ui_text(64)), c.ok);
    // The French list "Tous\x01*.*\x01" comes back as 4 + 1 + 3 + 1 = 9 units, each 0x01 becoming
    // a 0.
    EXPECT_EQ(text_of(1), c.files);
  }
  // English is always index 0 with key 0, and pack languages follow in pack order; an index past
  // the end gives -1.
  EXPECT_EQ(language_list(), (std::vector<std::u16string>{u"English", u"Deutsch", u"Français"}));
  EXPECT_EQ(language_key_of_index(0), 0);
  EXPECT_EQ(language_key_of_index(2), kFrench);
  EXPECT_EQ(language_key_of_index(3), -1);
  EXPECT_EQ(language_index_of_key(kGerman), 1);
  EXPECT_EQ(language_index_of_key(0x7469), -1);
  // Choosing from a pack alone writes no log.
  EXPECT_FALSE(tmp.exists("kestrune.log"));
}

TEST_F(LanguageTest, DamagedPackLeavesEnglish) {
  std::string good =
      make_language_pack({{uint32_t(kGerman), "Deutsch", pack_text_with(64, "&Ja")}});
  // Emptying string 525 and dropping the last character gives text with too few strings.
  std::string short_text = pack_text_with(525, "");
  short_text.pop_back();  // 525 strings only
  struct Case {
    const char* what;
    std::string pack;
  } cases[] = {
      {"flipped data byte", good.substr(0, good.size() - 1) + char(good.back() ^ 1)},
      {"truncated data", good.substr(0, good.size() - 5)},
      {"wrong format word", good.substr(0, 24) + "\x7D\x01\x62\x02" + good.substr(28)},
      {"wrong magic", "X" + good.substr(1)},
      {"too few strings", make_language_pack({{uint32_t(kGerman), "Deutsch", short_text}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damaged pack must be rejected as a whole, so German string 64 never replaces "&OK".
    ui_reset_texts();
    tmp.write("kestrune.lang", c.pack);
    (void)select_language_from(files, kGerman, "");
    EXPECT_EQ(std::u16string(ui_text(64)), u"&OK");
    EXPECT_TRUE(ui_is_english(64));
  }
}

TEST_F(LanguageTest, TranslationFileAppliesPairsAndLogsEachProblemOnce) {
  // Pairs for "&OK" (one string), "OK" (four strings, taken in number order), a "?"
  // that keeps English, a list text, an unknown English line (its translation is skipped),
  // a broken escape, and the empty-line reset that makes the following line English.
  tmp.write("kestrune.lang.txt",
            "&OK\r\nJa\r\n"
            "&OK\r\nNochmal\r\n"
            "OK\n\nGut\r\n"
            "OK\r\nBesser\r\n"
            "Cancel\r\n?\r\n"
            "All files (*.*)||*.*||*\r\nAlle Dateien (*.*)||*.*||*\r\n"
            "No such text\r\nKein Text\r\n"
            "Close\r\nSchlie\\\r\n"
            "\\\r\n"
            "&Close\r\nSchlie\\ssen\\n|\r\n");
  // Setting 0 still applies the text file; the problems it logs set `show_warning`.
  LanguageSelection s = select_language_from(files, 0, "de");
  EXPECT_TRUE(s.show_warning);
  // The first "&OK" pair wins, and the second is listed as unknown.
  EXPECT_EQ(std::u16string(ui_text(64)), u"Ja");
  EXPECT_EQ(std::u16string(ui_text(47)), u"Gut");
  EXPECT_EQ(std::u16string(ui_text(62)), u"Besser");
  EXPECT_TRUE(ui_is_english(85));
  EXPECT_TRUE(ui_is_english(48));
  // "||" separates list items, giving 18 + 1 + 3 + 1 = 23 units.
  EXPECT_EQ(text_of(1), std::u16string(u"Alle Dateien (*.*)\0*.*\0", 23));
  EXPECT_EQ(std::u16string(ui_text(32)), u"Schlie");
  EXPECT_EQ(std::u16string(ui_text(17)), u"Schliessen\n|");

  std::string log = tmp.read("kestrune.log");
  // Searching backwards from position 0 is a prefix test: the unknown list must come first, then
  // the missing list.
  EXPECT_EQ(log.rfind("*******\r\nList of unknown strings in the language file:\r\n*******\r\n"
                      "&OK\r\nNo such text\r\n\r\n\r\n"
                      "*******\r\nList of strings not found in the language file:\r\n"
                      "*******\r\n",
                      0),
            0u)
      << log;
  EXPECT_EQ(count_of(log, "List of"), 2);
  EXPECT_EQ(count_of(log, "\r\nNo such text\r\n"), 1);
  // Only the English side of an unknown pair is logged, never its translation.
  EXPECT_EQ(count_of(log, "\r\nKein Text\r\n"), 0);
  // Missing strings, once each: a list text as its ready template, and the second "&OK".
  EXPECT_EQ(count_of(log, "\r\nAll files (*.*)||*.*||*\r\n"), 1);  // UI string 24
  EXPECT_EQ(count_of(log, "\r\nCancel\r\n"), 4);                   // 48, 63, 86 and one more
  EXPECT_EQ(count_of(log, "\r\nOK\r\n"), 2);                       // 85 and 182
  EXPECT_EQ(count_of(log, "\r\n&OK\r\n"), 1);                      // the unknown second pair
}

TEST_F(LanguageTest, TextFileRules) {
  // A file without a byte-order mark is ANSI even when it is UTF-8; with the mark it is UTF-8.
  tmp.write("kestrune.lang.txt",
            "&Close\r\nSchlie\xC3\x9F"
            "en\r\n");
  (void)select_language_from(files, 0, "");
  // Without the mark, bytes are read in the ANSI code page, so 0x9F becomes U+0178 and is not just
  // widened.
  EXPECT_EQ(std::u16string(ui_text(17)), u"Schlie\u00C3\u0178en");
  ui_reset_texts();
  tmp.write("kestrune.lang.txt",
            "\xEF\xBB\xBF&Close\r\nSchlie\xC3\x9F"
            "en\r\n");
  (void)select_language_from(files, 0, "");
  EXPECT_EQ(std::u16string(ui_text(17)), u"Schlie\u00DFen");

  // No text file: nothing applied, no log. A complete pack plus an empty text file: no log.
  ui_reset_texts();
  // Both the file and the log from the runs above are removed, so this run sees no text file.
  std::remove(tmp.file("kestrune.lang.txt").c_str());
  std::remove(tmp.file("kestrune.log").c_str());
  EXPECT_FALSE(select_language_from(files, 0, "").show_warning);
  EXPECT_FALSE(tmp.exists("kestrune.log"));
  write_two_languages();
  tmp.write("kestrune.lang.txt", "");
  // An empty text file next to a complete pack reports nothing.
  EXPECT_FALSE(select_language_from(files, kGerman, "").show_warning);
  EXPECT_FALSE(tmp.exists("kestrune.log"));
}

// The shipped German translation: every English line matches, and packed like the build
// packs it, it turns the main window, the list and the preferences German.
TEST_F(LanguageTest, ShippedGermanTranslation) {
  std::string file = read_whole_file(u16(KESTRUNE_SOURCE_DIR "/app/lang/de.lang.txt")).data;
  ASSERT_FALSE(file.empty());
  std::string unknown;
  // Converts the text file into pack text and collects English lines it cannot match; an empty
  // result means every line matched.
  std::string text = translation_pack_text(file, &unknown);
  EXPECT_EQ(unknown, "");
  write_pack({{uint32_t(kGerman), "Deutsch", text}});
  LanguageSelection s = select_language_from(files, -1, "de");
  EXPECT_EQ(s.language, kGerman);
  EXPECT_EQ(std::u16string(ui_text(331)), u"&Datei");        // menu
  EXPECT_EQ(std::u16string(ui_text(393)), u"Größe");         // list column
  EXPECT_EQ(std::u16string(ui_text(84)), u"Einstellungen");  // preferences caption
  EXPECT_EQ(std::u16string(ui_text(85)), u"OK");
  EXPECT_EQ(std::u16string(ui_text(86)), u"Abbrechen");
  // String 416 is a list whose first item, "Allgemein", ends in a 0 separator.
  EXPECT_EQ(text_of(416).substr(0, 10), std::u16string(u"Allgemein\0", 10));
}

// In these cases CR and LF are escaped, a 0 becomes "||", and a "*" follows empty text or text
// ending in a separator, tab or space. Each UTF-16 unit is cut to its low byte: 0x20AC becomes
// 0xAC.
TEST(LanguageLog, LineForm) {
  struct Case {
    std::u16string text;
    const char* line;
  } cases[] = {
      {u"", "*\r\n"},
      {u"a\r\nb", "a\\r\\nb\r\n"},
      {std::u16string(u"x\0y\0", 4), "x||y||*\r\n"},
      {u"tab\t", "tab\t*\r\n"},
      {u"space ", "space *\r\n"},
      {u"\u00E9\u20AC", "\xE9\xAC\r\n"},
  };
  for (const Case& c : cases) {
    std::string log;
    append_log_line(c.text, &log);
    EXPECT_EQ(log, c.line);
  }
}

TEST(LanguageKey, FromIso639) {
  EXPECT_EQ(language_key("de"), kGerman);
  EXPECT_EQ(language_key(""), -1);
  // Only the first four bytes count, with the first in the low byte: 'a' is 0x61 and 'e' is
  // dropped.
  EXPECT_EQ(language_key("abcde"), 0x64636261);
}

}  // namespace
}  // namespace ke
