// The control socket's messages, the list reply, and the pure rules the program applies:
// the scheduler cell, upload slots, the peer id and the name of a kept .torrent.
#include <gtest/gtest.h>

#include <cstring>

#include "app/automation.h"
#include "session/apply_settings.h"
#include "session/control_socket.h"
#include "http/tracker.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_add.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// Encodes a request into a buffer of the exact record size and fails the test if encoding refuses
// it, so cases start from a well-formed record.
std::vector<uint8_t> record(const AutomationRequest& q) {
  std::vector<uint8_t> r(kAutomationRecordSize);
  EXPECT_TRUE(encode_automation_request(q, r.data()));
  return r;
}

// Reply file 31 and text A 259 are the longest texts their fields take. The fields span 12..44 (32
// bytes) and 44..304 (260 bytes), and each needs one byte for the terminator.
TEST(ControlMessage, AutomationRecordRoundTrip) {
  AutomationRequest q;
  q.command = 3;
  q.argument = -2;
  q.handle = 0xA1B2C3D4;
  q.reply_file = std::string(31, 'r');
  q.text_a = std::string(259, 'a');
  q.text_b = "value";
  // Byte 8 being 0xD4, the lowest byte of 0xA1B2C3D4, shows the handle is written least
  // significant byte first.
  const std::vector<uint8_t> r = record(q);
  // Fixed offsets: the handle at 8, the reply file at 12, text A at 44, text B at 304.
  EXPECT_EQ(r[8], 0xD4);
  EXPECT_EQ(r[12], 'r');
  EXPECT_EQ(r[44], 'a');
  EXPECT_EQ(r[304], 'v');
  ControlMessage m;
  // A result of 0 means the record was accepted: the code matched and the size was exactly one
  // record.
  ASSERT_EQ(parse_control_message(kAutomationCode, r.data(), r.size(), &m), 0);
  EXPECT_EQ(m.kind, ControlMessage::kAutomation);
  EXPECT_EQ(m.request.command, 3);
  EXPECT_EQ(m.request.argument, -2);
  EXPECT_EQ(m.request.handle, 0xA1B2C3D4u);
  EXPECT_EQ(m.request.reply_file, q.reply_file);
  EXPECT_EQ(m.request.text_a, q.text_a);
  EXPECT_EQ(m.request.text_b, "value");
  // A text that does not fit its field with the terminator is refused before sending.
  q.reply_file = std::string(32, 'r');
  uint8_t out[kAutomationRecordSize];
  EXPECT_FALSE(encode_automation_request(q, out));
}

// Each case changes a valid record's size from exactly 564 bytes, or fills one text field to its
// end with 'x' so it has no terminator. Every case must give kAutoUnknown instead of a request,
// and so must a valid record sent under an unknown code.
TEST(ControlMessage, MalformedAutomationGetsItsCode) {
  std::vector<uint8_t> r = record({});
  struct Case {
    const char* what;
    size_t size;
    size_t fill_from, fill_to;  // bytes set to 'x' (no terminator in that field)
  } cases[] = {
      {"short", 563, 0, 0},        {"long", 565, 0, 0},      {"empty", 0, 0, 0},
      {"reply file", 564, 12, 44}, {"text A", 564, 44, 304}, {"text B", 564, 304, 564},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = r;
    bytes.resize(c.size);
    // When fill_from equals fill_to, as in the size cases, no byte is touched.
    for (size_t i = c.fill_from; i < c.fill_to; ++i) bytes[i] = 'x';
    ControlMessage m;
    EXPECT_EQ(parse_control_message(kAutomationCode, bytes.data(), bytes.size(), &m), kAutoUnknown)
        << c.what;
  }
  ControlMessage m;
  EXPECT_EQ(parse_control_message(0x12345678, r.data(), r.size(), &m), kAutoUnknown);
}

TEST(ControlMessage, HandOff) {
  ControlMessage m;
  std::vector<uint8_t> p = hand_off_payload(u"/t/a \u00e9.torrent", u"/save");
  ASSERT_EQ(parse_control_message(kHandOffCode, p.data(), p.size(), &m), 0);
  EXPECT_EQ(m.kind, ControlMessage::kHandOff);
  EXPECT_EQ(m.file, u"/t/a \u00e9.torrent");
  EXPECT_EQ(m.directory, u"/save");

  // The narrow form: the code with its lowest bit set.
  const char narrow[] = "/t/b.torrent\0/dir";
  ASSERT_EQ(parse_control_message(kHandOffCode | 1, reinterpret_cast<const uint8_t*>(narrow),
                                  sizeof narrow, &m),
            0);
  EXPECT_EQ(m.file, u"/t/b.torrent");
  EXPECT_EQ(m.directory, u"/dir");

  // Empty, unterminated or larger than 1024 bytes: the instance is reached, nothing added.
  p = hand_off_payload(u"/x.torrent", u"");
  const std::vector<std::vector<uint8_t>> ignored = {
      {},
      std::vector<uint8_t>(p.begin(), p.end() - 2),
      hand_off_payload(std::u16string(600, u'a'), u""),
  };
  for (const auto& bytes : ignored) {
    ASSERT_EQ(parse_control_message(kHandOffCode, bytes.data(), bytes.size(), &m), 0);
    EXPECT_TRUE(m.file.empty());
  }
}

// An empty list replies with a single NUL. A row joins its fields with '|', writes the hash as
// uppercase hex and the size as plain decimal, and ends with '\n'. In the name, '|' and tab are
// dropped and UTF-8 bytes are kept.
TEST(ListReply, LinesAndEmpty) {
  EXPECT_EQ(app::list_reply({}), std::string(1, '\0'));
  app::ListRow r;
  r.handle = 7;
  for (int i = 0; i < 20; ++i) r.first_piece_hash[i] = uint8_t(i);
  r.total_size = 5'000'000'000;
  r.progress = 500;
  r.up_rate = 10;
  r.down_rate = 20;
  r.eta = 30;
  r.state = kStateRunning;
  r.name = "a|b\tc\xC3\xA9";
  EXPECT_EQ(app::list_reply({r}),
            "7|000102030405060708090A0B0C0D0E0F10111213|5000000000|500|10|20|30|started|"
            "abc\xC3\xA9\n");
}

// Checking outranks running and paused outranks running. The error bit alone, like no bit at all,
// reads as stopped.
TEST(ListReply, StateWord) {
  struct Case {
    uint8_t state;
    const char* word;
  } cases[] = {
      {kStateChecking | kStateRunning, "checking"},
      {kStateRunning | kStatePaused, "paused"},
      {kStateRunning, "started"},
      {kStateQueued, "queued"},
      {0, "stopped"},
      {kStateError, "stopped"},
  };
  for (const Case& c : cases) EXPECT_STREQ(app::state_word(c.state), c.word);
}

// Handles are never 0; lookup of 0, or of a handle never given out, fails.
TEST(TorrentHandles, StableAndNeverReused) {
  app::TorrentHandles h;
  TorrentId a{}, b{};
  b[0] = 1;
  const uint32_t ha = h.handle_of(a);
  const uint32_t hb = h.handle_of(b);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(h.handle_of(a), ha);
  TorrentId found{};
  EXPECT_TRUE(h.lookup(hb, &found));
  EXPECT_EQ(found, b);
  EXPECT_FALSE(h.lookup(0, &found));
  EXPECT_FALSE(h.lookup(hb + 1, &found));

  // Ids arriving out of order: each keeps the handle it got first.
  const uint8_t order[] = {9, 4, 7, 2, 8, 3};
  std::vector<uint32_t> given;
  for (uint8_t first : order) {
    TorrentId id{};
    id[0] = first;
    given.push_back(h.handle_of(id));
  }
  for (size_t i = 0; i < std::size(order); ++i) {
    TorrentId id{};
    id[0] = order[i];
    EXPECT_EQ(h.handle_of(id), given[i]) << int(order[i]);
    ASSERT_TRUE(h.lookup(given[i], &found));
    EXPECT_EQ(found, id);
  }
  EXPECT_EQ(h.handle_of(a), ha);
  EXPECT_EQ(h.handle_of(b), hb);
}

// The table is 7 rows of 24 hours, indexed row * 24 + hour; weekday 1 (Monday) is row 0 and
// weekday 0 (Sunday) is row 6. settings_init at the end restores the globals for later tests.
TEST(Scheduler, CellOfLocalTime) {
  settings_init();
  Settings& s = g_settings;
  LocalTime t;
  t.weekday = 0;  // Sunday, 00:30: row 6, column 0
  t.hour = 0;
  s.sched_table[6 * 24] = 2;
  EXPECT_EQ(scheduler_cell(s, t), 0) << "disabled";
  s.sched_enable = 1;
  EXPECT_EQ(scheduler_cell(s, t), 2);
  t.weekday = 1;  // Monday 23:00: row 0, column 23
  t.hour = 23;
  s.sched_table[23] = 1;
  EXPECT_EQ(scheduler_cell(s, t), 1);
  s.sched_table[23] = 9;
  EXPECT_EQ(scheduler_cell(s, t), 0) << "out of range counts as full speed";
  settings_init();
}

// Works on a copy of the defaults, so g_settings stays unchanged; each case sets only the upload
// rate and the per-torrent slot setting.
TEST(ApplySettings, UploadSlotsPerTorrent) {
  settings_init();
  Settings s = g_settings;
  struct Case {
    int32_t rate, slots;
    uint32_t expected;
  } cases[] = {{30, 20, 10}, {0, 20, 19}, {0, 1, 1}, {2, 20, 1}, {300, 5, 4}};
  for (const Case& c : cases) {
    s.max_ul_rate = c.rate;
    s.ul_slots_per_torrent = c.slots;
    EXPECT_EQ(upload_slots_per_torrent(s), c.expected) << c.rate << " " << c.slots;
  }
}

// The static counter lets the captureless lambda step through the three draws; it is reset so a
// rerun starts at the first value. Each byte is a base-255 digit plus one, so no byte can be zero
// and a draw of 0 gives bytes of 1.
TEST(PeerId, Layout) {
  static uint32_t values[] = {0xFFFFFFFF, 0, 0};  // the id's two draws, then the key
  static int next = 0;
  next = 0;
  const std::array<uint8_t, 20> id = make_tracker_identity([] { return values[next++]; }).peer_id;
  EXPECT_EQ(std::memcmp(id.data(), "-KE131B-", 8), 0);
  EXPECT_EQ(id[8], 0x7C);
  EXPECT_EQ(id[9], 0x81);
  EXPECT_EQ(id[10], 1);
  EXPECT_EQ(id[11], 1);
  // 0xFFFFFFFF: 4294967295 = 255^4 * 16 + ... ; each byte is (value mod 255) + 1.
  uint32_t v = 0xFFFFFFFF;
  // Worked through: 4294967295 = 255 * 16843009, giving 1; 16843009 mod 255 = 4, giving 5; 66051
  // mod 255 = 6, giving 7; 259 mod 255 = 4, giving 5.
  for (int i = 12; i < 16; ++i, v /= 255) EXPECT_EQ(id[i], v % 255 + 1);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(id[i], 1);
  for (uint8_t b : id) EXPECT_NE(b, 0);
}

// Numbers go before .torrent and climb while each candidate is taken.
TEST(TorrentCopy, NumberedWhileTaken) {
  test::TempDir dir;
  const std::u16string folder = dir.wpath();
  dir.write("src/movie.torrent", "x");
  // The copy would be the source itself: nothing is copied.
  EXPECT_TRUE(torrent_copy_name(dir.wfile("src/movie.torrent"), dir.wfile("src")).empty());
  EXPECT_EQ(torrent_copy_name(dir.wfile("src/movie.torrent"), folder), dir.wfile("movie.torrent"));
  dir.write("movie.torrent", "y");
  dir.write("movie.1.torrent", "y");
  EXPECT_EQ(torrent_copy_name(dir.wfile("src/movie.torrent"), folder),
            dir.wfile("movie.2.torrent"));
  // For a source without the .torrent ending the first candidate is its bare name; since "plain"
  // is taken, the numbered one gains both .1 and .torrent.
  dir.write("plain", "y");
  EXPECT_EQ(torrent_copy_name(dir.wfile("src/plain"), folder), dir.wfile("plain.1.torrent"));
}

// The URL's last segment loses '*', ':', '?' and '\' and is not split at '\'. An empty segment
// gives "~ket", then "~ket.0" once that is taken. A long name is cut so the whole path is 259
// units.
TEST(TempTorrentPath, NameFromUrl) {
  test::TempDir dir;
  const std::u16string folder = dir.wpath() + u"/";
  EXPECT_EQ(temp_torrent_path("http://h/a/b*:?\\c.torrent", folder), folder + u"bc.torrent");
  EXPECT_EQ(temp_torrent_path("http://h/", folder), folder + u"~ket");
  dir.write("~ket", "");
  EXPECT_EQ(temp_torrent_path("http://h/", folder), folder + u"~ket.0");
  const std::u16string long_path = temp_torrent_path("http://h/" + std::string(400, 'n'), folder);
  EXPECT_EQ(long_path.size(), 259u);
}

}  // namespace
}  // namespace ke
