/*
 * Checks the settings table: defaults, bencoded save and load, display texts, parsing of typed
 * text, lookup and the advanced list, and the on-disk file with its .old copy. apply_file builds a
 * bencoded dictionary from raw key/value images and applies it on top of freshly initialised
 * settings. Seen and the SettingsFile fixture replace the state-file hooks, so questions,
 * warnings, retry sleeps and exit codes are recorded and answers are scripted.
 * resolve_settings_dir_in is tested against temporary folders. Most calls act on the shared
 * g_settings, so each test begins with settings_init.
 */
#include "session/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "session/settings_dir.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

SettingId id_of(const char* key) {
  // A negative id means the key is unknown. That case is reported as a failure, but the id is
  // still returned.
  SettingId id = settings_find(key);
  EXPECT_GE(id, 0) << key;
  return id;
}

// Applies a file image to freshly initialised settings: each key with its value already
// bencoded ("i0e", "3:abc", "le").
void apply_file(const std::map<std::string, std::string>& entries) {
  // std::map yields keys in sorted order, the order bencoded dictionaries use. For example, {"k",
  // "3:abc"} becomes "d1:k3:abce".
  std::string bytes = "d";
  for (const auto& [key, value] : entries) bytes += std::to_string(key.size()) + ":" + key + value;
  bytes += "e";
  settings_init();
  BencValue dict;
  ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &dict)) << bytes;
  settings_apply(&dict);
}

std::string str(std::string_view bytes) {
  // Bencodes a byte string: "abc" becomes "3:abc".
  return std::to_string(bytes.size()) + ":" + std::string(bytes);
}

std::vector<std::string> keys_of(const BencValue& dict) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < dict.count; ++i) keys.emplace_back(dict.entries[i].key_view());
  return keys;
}

TEST(Settings, DefaultsAndWhatASaveOfThemHolds) {
  settings_init();  // what the zeroed variables of a fresh start hold
  settings_apply(nullptr);  // no file
  const Settings& s = g_settings;
  EXPECT_EQ(s.bind_port, 32459);
  EXPECT_EQ(s.conns_globally, 200);
  EXPECT_EQ(s.language, -1);
  EXPECT_EQ(s.diskio_write_queue_size, -1);
  EXPECT_EQ(s.seed_ratio, 1500);
  EXPECT_EQ(s.bt_extra_ul_rand, 128);
  EXPECT_EQ(s.dht_rate, 4096);
  EXPECT_EQ(s.tray_show, 1);
  EXPECT_EQ(s.gui_ulrate_menu, u"0,5,10,15,20,30,40,50,100,150,200,300,400,500");
  EXPECT_FALSE(s.search_list.empty());
  EXPECT_EQ(s.tracker_ip, u"");
  EXPECT_EQ(s.mainwnd[9], 0);
  EXPECT_TRUE(s.add_dialog_hist.empty());

  BencValue saved;
  settings_build(&saved);
  // A save of defaults writes no int, byte or bool setting. Only the other kinds are present, with
  // keys sorted, and mainwnd is written as 10 bytes.
  for (size_t i = 0; i < saved.count; ++i) {
    const SettingDesc* d = setting_desc(settings_find(saved.entries[i].key_view()));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->type != kSettingInt && d->type != kSettingByte && d->type != kSettingBool)
        << d->key << " is at its default and must not be written";
  }
  auto keys = keys_of(saved);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const char* k : {"tracker_ip", "tu", "mainwnd", "lv_files", "k", "add_dialog_hist"}) {
    EXPECT_NE(dict_find(&saved, k), nullptr) << k;
  }
  EXPECT_EQ(dict_find(&saved, "mainwnd")->count, 10u);

  // A non-default integer does get written.
  g_settings.bind_port = 6881;
  settings_build(&saved);
  EXPECT_EQ(dict_get_int(&saved, "bind_port", 0), 6881);
}

TEST(Settings, LoadTruncatesAndReplacesZeroWhereFlagged) {
  // On load, a zero is replaced by the default for conns_globally (200) and conns_per_torrent (50)
  // but kept for ul_slots_per_torrent. 300 stored in a byte becomes 44 (300-256), and 2 in a bool
  // becomes 1. 4294967297 is 2^32+1, so its low 32 bits give 1. A negative value is kept.
  apply_file({{"conns_globally", "i0e"},
              {"conns_per_torrent", "i0e"},
              {"ul_slots_per_torrent", "i0e"},
              {"bt.dl_queue_factor", "i300e"},
              {"tray.show", "i2e"},
              {"bind_port", "i4294967297e"},
              {"max_active_torrent", "i4294967296e"},
              {"language", "i-7e"},
              {"td", "i-9e"},
              {"max_dl_rate", "3:abc"}});
  const Settings& s = g_settings;
  EXPECT_EQ(s.conns_globally, 200);
  EXPECT_EQ(s.conns_per_torrent, 50);
  EXPECT_EQ(s.ul_slots_per_torrent, 0);
  EXPECT_EQ(s.bt_dl_queue_factor, 44);
  EXPECT_EQ(s.tray_show, 1);
  EXPECT_EQ(s.bind_port, 1);
  EXPECT_EQ(s.max_active_torrent, 8);  // low 32 bits are 0: non-zero setting keeps its default
  EXPECT_EQ(s.language, -7);
  EXPECT_EQ(s.td, -9);
  EXPECT_EQ(s.max_dl_rate, 0);  // wrong kind counts as missing
}

TEST(Settings, LoadBlobsBytesTextsAndLists) {
  std::string ten(10, 'A'), nine(9, 'B'), eleven(11, 'C');
  apply_file({{"mainwnd", str(ten)}});
  // The mainwnd blob is taken only at exactly 10 bytes; 9 or 11 bytes leave it zeroed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g_settings.mainwnd), 10), ten);
  for (const std::string& wrong : {nine, eleven}) {
    apply_file({{"mainwnd", str(wrong)}});
    EXPECT_EQ(g_settings.mainwnd[0], 0) << wrong.size();
  }

  // Text that is valid UTF-8 is decoded as such, and any other text is decoded as ANSI, so both
  // spellings give é. k and the lv_ values keep their raw bytes. In the list, the integer entry is
  // dropped and the strings are kept.
  apply_file({{"tracker_ip", str("caf\xc3\xa9")},
              {"proxy", str("caf\xe9")},
              {"k", str("\x01\xff\x02")},
              {"lv_peers", str("")},
              {"lv_files", str("xyz")},
              {"add_dialog_hist",
               "l2:/ai5e3:/b\xe9"
               "e"}});
  EXPECT_EQ(g_settings.tracker_ip, u"caf\u00e9");  // UTF-8
  EXPECT_EQ(g_settings.proxy, u"caf\u00e9");       // not UTF-8: ANSI
  EXPECT_EQ(g_settings.k, std::string("\x01\xff\x02"));
  EXPECT_EQ(g_settings.lv_peers, "");
  EXPECT_EQ(g_settings.lv_files, "xyz");
  EXPECT_EQ(g_settings.add_dialog_hist, (std::vector<std::u16string>{u"/a", u"/b\u00e9"}));

  // A top value that is no dictionary is an absent file.
  settings_init();
  // Setting bind_port first shows that a non-dictionary top value resets to defaults, just as a
  // missing file does.
  g_settings.bind_port = 1;
  BencValue list;
  ASSERT_TRUE(bdecode_all("le", 2, &list));
  settings_apply(&list);
  EXPECT_EQ(g_settings.bind_port, 32459);
}

TEST(Settings, ValueTextsMarkWhatDiffersFromTheDefault) {
  settings_init();
  SettingId port = id_of("bind_port"), show = id_of("tray.show"), menu = id_of("gui.ulrate_menu");
  // Without the second argument, a value that differs from its default gets a '*' prefix. Bools
  // read true or false, and a text setting shows its own string. mainwnd, tu and an id of -1 give
  // empty text.
  EXPECT_EQ(settings_value_text(port, false), u"32459");
  g_settings.bind_port = 6881;
  EXPECT_EQ(settings_value_text(port, false), u"*6881");
  EXPECT_EQ(settings_value_text(port, true), u"6881");
  EXPECT_EQ(settings_value_text(show, false), u"true");
  g_settings.tray_show = 0;
  EXPECT_EQ(settings_value_text(show, false), u"*false");
  EXPECT_EQ(settings_value_text(show, true), u"false");
  EXPECT_EQ(settings_value_text(id_of("bt.extra_ul_rand"), false), u"128");
  EXPECT_EQ(settings_value_text(menu, false), g_settings.gui_ulrate_menu);
  EXPECT_EQ(settings_value_text(id_of("mainwnd"), false), u"");
  EXPECT_EQ(settings_value_text(id_of("tu"), true), u"");
  EXPECT_EQ(settings_value_text(-1, true), u"");

  // The bool state is 0 or 1 for a bool and -1 for any other kind.
  EXPECT_EQ(settings_bool_state(show), 0);
  ASSERT_TRUE(settings_set_bool(show, 1));
  EXPECT_EQ(settings_bool_state(show), 1);
  EXPECT_EQ(settings_bool_state(port), -1);
}

TEST(Settings, SetTextParsesDecimalsInTheVariablesWidth) {
  settings_init();
  struct Case {
    const char* key;
    const char16_t* text;
    const char16_t* stored;
  } cases[] = {
      {"bind_port", u" -12x", u"-12"},
      {"bind_port", u"abc", u"0"},
      {"bind_port", u"+7", u"7"},
      {"bind_port", u"4294967297", u"1"},
      {"bt.dl_queue_factor", u"300", u"44"},
      {"tray.show", u"5", u"true"},
      {"tray.show", u"0", u"false"},
  };
  for (const Case& c : cases) {
    SettingId id = id_of(c.key);
    ASSERT_TRUE(settings_set_text(id, c.text)) << c.key;
    EXPECT_EQ(settings_value_text(id, true), c.stored) << c.key;
  }
  ASSERT_TRUE(settings_set_text(id_of("tu"), u"\t-5"));
  EXPECT_EQ(g_settings.tu, -5);
  // tu is 64 bits wide, so 12345678901 is kept whole.
  ASSERT_TRUE(settings_set_text(id_of("tu"), u"12345678901"));
  EXPECT_EQ(g_settings.tu, 12345678901);

  EXPECT_TRUE(settings_set_text(id_of("proxy"), u"127.0.0.1:8080"));
  EXPECT_EQ(g_settings.proxy, u"127.0.0.1:8080");
  // Blobs, raw byte strings and lists refuse text input and stay unchanged.
  for (const char* refused : {"mainwnd", "lv_files", "k", "add_dialog_hist"}) {
    EXPECT_FALSE(settings_set_text(id_of(refused), u"1")) << refused;
  }
  EXPECT_EQ(g_settings.mainwnd[0], 0);

  // Reset restores each kind's default: empty text, the rate menu string and port 32459.
  settings_reset(id_of("proxy"));
  settings_reset(id_of("gui.dlrate_menu"));
  settings_reset(id_of("bind_port"));
  EXPECT_EQ(g_settings.proxy, u"");
  EXPECT_EQ(g_settings.gui_dlrate_menu, u"0,5,10,15,20,30,40,50,100,150,200,300,400,500");
  EXPECT_EQ(g_settings.bind_port, 32459);
}

TEST(Settings, FindAndTheAdvancedList) {
  // Lookup is case-sensitive, and unknown or empty keys give -1.
  EXPECT_EQ(settings_find("DHT"), -1);
  EXPECT_EQ(settings_find("no.such.key"), -1);
  EXPECT_EQ(settings_find(""), -1);
  SettingId dht = settings_find("dht");
  ASSERT_GE(dht, 0);
  EXPECT_STREQ(setting_desc(dht)->key, "dht");
  EXPECT_STREQ(setting_desc(settings_find("diskio.coalesce_writes"))->key,
               "diskio.coalesce_writes");

  auto shown = settings_list_advanced(false);
  auto all = settings_list_advanced(true);
  // 25 settings are shown by default and 41 with the hidden ones. The ids come back sorted.
  ASSERT_EQ(shown.size(), 25u);
  ASSERT_EQ(all.size(), 41u);
  EXPECT_STREQ(setting_desc(shown.front())->key, "gui.ulrate_menu");
  EXPECT_STREQ(setting_desc(all.front())->key, "ul_rate_download_thres");
  EXPECT_STREQ(setting_desc(all.back())->key, "diskio.coalesce_writes");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// The state-file hooks record what the user would have seen.
struct Seen {
  // Records what the hooks were given. Scripted answers are used in order, and kAnswerIgnore comes
  // back once they run out.
  static inline std::vector<std::u16string> questions, warnings;
  static inline std::vector<uint32_t> sleeps;
  static inline std::vector<int> answers;  // given in order; Ignore when used up
  static inline int exit_code = -1;
  static int ask(const char16_t* t) {
    questions.emplace_back(t);
    if (answers.empty()) return kAnswerIgnore;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  static void warn(const char16_t* t) { warnings.emplace_back(t); }
  static void sleep(uint32_t ms) { sleeps.push_back(ms); }
  static void exit(int code) { exit_code = code; }
};

class SettingsFile : public test::TempDirTest {
 protected:
  void SetUp() override {
    Seen::questions.clear();
    Seen::warnings.clear();
    Seen::sleeps.clear();
    Seen::answers.clear();
    Seen::exit_code = -1;
    // SetUp clears the records and installs these hooks; TearDown installs empty hooks.
    set_state_file_hooks({Seen::ask, Seen::warn, Seen::sleep, Seen::exit});
    settings_init();
  }
  void TearDown() override { set_state_file_hooks({}); }
  std::u16string path() const { return tmp.wfile("settings.dat"); }
};

// Every kind of setting survives a save and a reload: text with non-Latin characters, blob cells,
// raw bytes with zeros, a list and a zero integer. None of it raises a warning or a question.
TEST_F(SettingsFile, SaveAndLoadRoundTrip) {
  Settings& s = g_settings;
  s.bind_port = 6881;
  s.tray_show = 0;
  s.tu = int64_t(1) << 40;
  s.dir_last = u"/home/\u00e9t\u00e9/\u4e2d";
  s.mainwnd[3] = 7;
  s.sched_table[167] = 2;
  s.lv_files = std::string("\0\1\2", 3);
  s.k = "opaque";
  s.add_dialog_hist = {u"/x", u"/y\u00fc"};
  s.diskio_write_queue_size = 0;
  ASSERT_TRUE(settings_save_to(path()));
  ASSERT_TRUE(settings_save_to(path()));  // a second save keeps the first as .old
  EXPECT_TRUE(tmp.exists("settings.dat.old"));

  settings_init();
  settings_load_from(path());
  EXPECT_EQ(s.bind_port, 6881);
  EXPECT_EQ(s.tray_show, 0);
  EXPECT_EQ(s.tu, int64_t(1) << 40);
  EXPECT_EQ(s.dir_last, u"/home/\u00e9t\u00e9/\u4e2d");
  EXPECT_EQ(s.mainwnd[3], 7);
  EXPECT_EQ(s.sched_table[167], 2);
  EXPECT_EQ(s.lv_files, std::string("\0\1\2", 3));
  EXPECT_EQ(s.k, "opaque");
  EXPECT_EQ(s.add_dialog_hist, (std::vector<std::u16string>{u"/x", u"/y\u00fc"}));
  EXPECT_EQ(s.diskio_write_queue_size, 0);
  EXPECT_TRUE(Seen::warnings.empty());
  EXPECT_TRUE(Seen::questions.empty());
}

TEST_F(SettingsFile, DamagedFileIsRecoveredFromTheOldCopyWithAWarning) {
  g_settings.bind_port = 7000;
  ASSERT_TRUE(settings_save_to(path()));
  // Two saves leave 7000 in the .old copy, so when the main file is cut short, the load recovers
  // from .old and warns once.
  ASSERT_TRUE(settings_save_to(path()));
  tmp.write("settings.dat", "d8:bind_port");  // cut short
  settings_init();
  settings_load_from(path());
  EXPECT_EQ(g_settings.bind_port, 7000);
  ASSERT_EQ(Seen::warnings.size(), 1u);
  EXPECT_EQ(Seen::warnings[0],
            u"The file '" + path() + u"' was damaged/missing. It has been recovered.");
}

TEST_F(SettingsFile, MissingFileGivesDefaultsSilently) {
  g_settings.bind_port = 1;
  // A missing file resets to defaults with no warning and no retry sleeps.
  settings_load_from(path());
  EXPECT_EQ(g_settings.bind_port, 32459);
  EXPECT_TRUE(Seen::warnings.empty());
  EXPECT_TRUE(Seen::sleeps.empty());
}

TEST_F(SettingsFile, UnreadableFileIsRetriedThenLeftToTheUser) {
  // A directory by that name exists but cannot be read as a file.
  ASSERT_TRUE(create_directories(path() + u"/"));
  const std::u16string question =
      u"The file '" + path() + u"' is in use by another process and can't be opened.";

  // An unreadable file is retried after four 200 ms sleeps before the question is asked. Ignore
  // leaves the defaults and no exit. Retry asks again after each further failure, and Abort exits
  // with code 1.
  settings_load_from(path());  // Ignore
  EXPECT_EQ(Seen::sleeps, std::vector<uint32_t>(4, 200));
  ASSERT_EQ(Seen::questions.size(), 1u);
  EXPECT_EQ(Seen::questions[0], question);
  EXPECT_EQ(g_settings.bind_port, 32459);
  EXPECT_EQ(Seen::exit_code, -1);

  Seen::questions.clear();
  Seen::answers = {kAnswerRetry, kAnswerRetry, kAnswerAbort};
  settings_load_from(path());
  EXPECT_EQ(Seen::questions.size(), 3u);  // asked again after each further failure
  EXPECT_EQ(Seen::exit_code, 1);
}

TEST(SettingsDirTest, PortableBesideTheExecutableElsePerUserFolder) {
  test::TempDir exe, config;
  // A settings.dat.old beside the executable marks a portable setup in that folder. Otherwise a
  // kestrune folder is created under the per-user path, with first_run true only on the first
  // call. An empty per-user path gives an empty dir.
  exe.write("settings.dat.old", "de");
  SettingsDir portable = resolve_settings_dir_in(exe.wpath(), config.wpath());
  EXPECT_EQ(portable.dir, exe.wpath() + u"/");
  EXPECT_FALSE(portable.first_run);

  test::TempDir plain_exe;
  std::u16string home = config.wpath() + u"/not/yet";
  SettingsDir first = resolve_settings_dir_in(plain_exe.wpath(), home);
  EXPECT_EQ(first.dir, home + u"/kestrune/");
  EXPECT_TRUE(first.first_run);
  EXPECT_TRUE(config.exists("not/yet/kestrune"));
  EXPECT_FALSE(resolve_settings_dir_in(plain_exe.wpath(), home).first_run);

  EXPECT_EQ(resolve_settings_dir_in(plain_exe.wpath(), u"").dir, u"");
}

}  // namespace
}  // namespace ke
