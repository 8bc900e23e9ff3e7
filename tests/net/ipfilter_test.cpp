/*
 * Tests the IP block list. It parses address ranges out of text, prepares them for lookup by
 * bisection, and reloads ipfilter.dat from the settings folder when its modification time changes;
 * it also tests the fatal error exit. The load fixture points settings at a temporary folder,
 * captures log lines through a hook, and clears the filter before and after each test so loaded
 * ranges do not carry over.
 */
#include "net/ipfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "net/fatal_error.h"
#include "net/ipv4.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// Lookups are only ever made on a list that has been parsed and then prepared.
IpRanges prepared(std::string_view text) {
  IpRanges r;
  ipfilter_parse(text, &r);
  ipfilter_prepare(&r);
  return r;
}

TEST(IpFilterParse, LinesAndRanges) {
  IpRanges r;
  size_t n = ipfilter_parse(
      "001.002.003.000 - 001.002.003.255 , 000 , Some description\n"
      "Some Name:1.2.3.4-1.2.3.5\n"       // starts with a name: skipped
      "10.0.0.1\n"                        // nothing after the first address
      "10.0.0.1-\n"                       // no second address
      "10.0.0.300 - 10.0.0.5\n"           // first does not parse
      "9.9.9.9\t- -\t9.9.9.10,200,x\r\n"  // blanks, tabs and dashes between
      "8.8.8.8x8.8.8.9\n"                 // any one character after the first address
      "7.7.7.7 - 7.7.7\n"
      "\n",
      &r);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(r.listed, 3u);
  EXPECT_EQ(r.ranges[0].first, 0x01020300u);
  EXPECT_EQ(r.ranges[0].last, 0x010203FFu);
  EXPECT_EQ(r.ranges[1].first, 0x09090909u);
  EXPECT_EQ(r.ranges[1].last, 0x0909090Au);
  EXPECT_EQ(r.ranges[2].first, 0x08080808u);
  EXPECT_EQ(r.ranges[2].last, 0x08080809u);
}

TEST(IpFilterLookup, Cases) {
  IpRanges r = prepared(
      "10.0.0.0 - 10.0.0.255\n"
      "20.0.0.9 - 20.0.0.1\n"      // first above last: blocks nothing
      "30.0.0.0 - 30.0.0.100\n"
      "30.0.0.10 - 30.0.0.20\n"    // inside the one above
      "40.0.0.0 - 40.0.0.5\n"
      "40.0.0.6 - 40.0.0.9\n"      // touching
      "255.255.255.0 - 255.255.255.255\n");
  struct Case {
    const char* ip;
    bool blocked;
  };
  const Case cases[] = {
      {"9.255.255.255", false},  // below every range
      {"0.0.0.0", false},
      {"10.0.0.0", true},
      {"10.0.0.255", true},
      {"10.0.1.0", false},
      {"20.0.0.5", false},
      {"20.0.0.9", false},
      {"30.0.0.50", true},  // covered by the earlier-starting, longer range only
      {"30.0.0.15", true},
      {"30.0.0.101", false},
      {"40.0.0.7", true},
      {"255.255.255.255", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ipfilter_lookup(r, parse_ipv4(c.ip)), c.blocked) << c.ip;
  }
  // An empty, unprepared list blocks nothing.
  EXPECT_FALSE(ipfilter_lookup(IpRanges(), 0x0A000001));
}

TEST(IpFilterLookup, LargeListStaysABisection) {
  std::string text;
  char line[64];
  const int kLines = 200000;
  for (int i = 0; i < kLines; ++i) {
    uint32_t base = 0x01000000u + uint32_t(i) * 512;  // the lower half of every other /24
    snprintf(line, sizeof line, "%u.%u.%u.0 - %u.%u.%u.127 , 000 , range %d\n", base >> 24,
             base >> 16 & 255, base >> 8 & 255, base >> 24, base >> 16 & 255, base >> 8 & 255, i);
    text += line;
  }
  IpRanges r = prepared(text);
  ASSERT_EQ(r.ranges.count, size_t(kLines));
  int worst = 0;
  // Every 997th range is probed both inside and just past its end, and the larger probe count is
  // kept.
  for (int i = 0; i < kLines; i += 997) {
    uint32_t base = 0x01000000u + uint32_t(i) * 512;
    int steps = 0;
    EXPECT_TRUE(ipfilter_lookup(r, base + 64, &steps));
    worst = std::max(worst, steps);
    EXPECT_FALSE(ipfilter_lookup(r, base + 128, &steps));
    worst = std::max(worst, steps);
  }
  EXPECT_LE(worst, 18);  // ceil(log2(200001))
}

class IpFilterLoad : public test::TempDirTest {
 protected:
  // set_settings_dir makes ipfilter_load read the temporary folder. log is static so the hook
  // lambda needs no capture.
  void SetUp() override {
    set_settings_dir(tmp.wpath());
    ipfilter_clear();
    set_ipfilter_log([](const char16_t* line) { log.emplace_back(line); });
    log.clear();
  }
  void TearDown() override {
    ipfilter_clear();
    set_ipfilter_log(nullptr);
    set_settings_dir(u"");
  }
  // Setting an explicit modification time makes each rewrite differ from, or match, what the last
  // load saw.
  void write(const std::string& text, int64_t mtime) {
    tmp.write("ipfilter.dat", text);
    ASSERT_EQ(fs_set_mtime(tmp.wfile("ipfilter.dat"), mtime), 0);
  }
  static inline std::vector<std::u16string> log;
};

TEST_F(IpFilterLoad, ReloadsOnlyWhenTheFileChanges) {
  ipfilter_load();  // no file, nothing loaded: nothing happens
  EXPECT_TRUE(log.empty());

  write("1.0.0.0 - 1.0.0.255\n2.0.0.0 - 2.0.0.255\n", 1700000000);
  ipfilter_load();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"Loaded ipfilter.dat (2 entries)");
  EXPECT_TRUE(ip_blocked(0x01000080));
  EXPECT_FALSE(ip_blocked(0x03000000));

  ipfilter_load();  // unchanged
  EXPECT_EQ(log.size(), 1u);

  write("3.0.0.0 - 3.0.0.255\n", 1700000100);  // replaced
  ipfilter_load();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], u"Loaded ipfilter.dat (1 entries)");
  EXPECT_FALSE(ip_blocked(0x01000080));
  EXPECT_TRUE(ip_blocked(0x03000000));

  // A missing file empties the filter and logs once. Loading again with the file still gone logs
  // nothing.
  ASSERT_EQ(fs_unlink(tmp.wfile("ipfilter.dat")), 0);  // gone: the filter empties
  ipfilter_load();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(ip_blocked(0x03000000));
  ipfilter_load();
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(IpFilterLoad, ClearForgetsTheFile) {
  write("5.0.0.0 - 5.0.0.9\n", 1700000000);
  ipfilter_load();
  // Clearing also forgets the remembered file time, so the next load reads the unchanged file
  // again and logs a second line.
  ipfilter_clear();
  EXPECT_FALSE(ip_blocked(0x05000001));
  ipfilter_load();  // same file time, but nothing is loaded any more
  EXPECT_TRUE(ip_blocked(0x05000001));
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace ke

namespace ke {
namespace {

// EXPECT_EXIT runs fatal_error in a child process, so its exit does not end the test run. The text
// must appear on standard error, first by the default path and then through the hook.
TEST(FatalError, ShowsTheTextAndExitsWithOne) {
  EXPECT_EXIT(fatal_error(u"WSAStartup failed"), ::testing::ExitedWithCode(1),
              "WSAStartup failed");
  set_fatal_error_hook([](const char16_t*) { std::fputs("shown in a box\n", stderr); });
  EXPECT_EXIT(fatal_error(u"x"), ::testing::ExitedWithCode(1), "shown in a box");
  // Resetting the hook returns later callers to the default path.
  set_fatal_error_hook(nullptr);
}

}  // namespace
}  // namespace ke
