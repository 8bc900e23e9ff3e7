/*
 * Checks how identify_client names a client from a 20-byte peer id and how the country flag
 * lookups behave. FlagsTest gives each flags test a temporary folder as the settings directory and
 * resets the flag list before and after, so a loaded flags.conf never leaks into another test. The
 * flag tests cover three things: the built-in list, looked up by number and by host name; the list
 * after flags.conf reorders it and adds providers; and peer_flag, which chooses between the
 * country lookup state and the host name.
 */
#include "peer/client_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/files.h"
#include "net/country.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// A 20-byte id: the given bytes, then '1' up to the end.
std::u16string client_of(std::string prefix) {
  // resize pads a shorter prefix with '1' up to the 20 bytes identify_client reads and cuts a
  // longer one down to 20.
  prefix.resize(20, '1');
  return identify_client(reinterpret_cast<const uint8_t*>(prefix.data()));
}

TEST(IdentifyClient, ReadsEveryIdStyle) {
  const struct {
    std::string id;
    std::u16string want;
  } cases[] = {
      {"-AZ2304-", u"Azureus/2304"},
      {"-KE131B-", u"Kestrune/131B"},
      {"-lt0D60-", u"libtorrent/0D60"},
      {"-TR2940-", u"Transmission/2940"},
      {"-XX1000-", u"Unknown XX/1000"},
      {"M4-0-2--", u"Mainline 4.0.2"},
      {"T03S--", u"BitTornado/03S"},
      {"A310--", u"ABC/310"},
      {"Q123--", u"Unknown Q/123"},
      {std::string("exbc\x00\x3b", 6), u"BitComet/0059"},
      {std::string("exbc\xc8\x07", 6), u"BitComet/20007"},  // 200 and 7: "20" "0" "0" "7"
      {"Mbrst1-2-3", u"Burst! 1.2.3"},
      {"-G3g3rocks", u"G3 Torrent"},
      {"-ML2.7.2-", u"MLdonkey 2.7.2"},
      {"-AZ2304-11111111UDP0", u"Fake BitComet"},
      {"S587----", u"Shadow/587"},  // b4, b5 dashes: single letter, not Mainline
      {"abcdefghijklmnopqrst", u"abcdefghijklmnopqrst"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_of(c.id), c.want) << c.id;
  // An unknown id keeps every byte, NUL included.
  uint8_t raw[20] = {'a', 0, 0xE9};
  const std::u16string got = identify_client(raw);
  // A size of 20 shows that the NULs are kept rather than ending the string.
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[1], u'\0');
  // Byte 0xE9 comes back as code unit U+00E9, so each byte widens to one char16_t of the same
  // value.
  EXPECT_EQ(got[2], u'\u00e9');
}

class FlagsTest : public test::TempDirTest {
 protected:
  void SetUp() override { reset_flags(); }
  void TearDown() override {
    reset_flags();
    set_settings_dir(u"");
  }
  // Loads the fixture as the settings folder's flags.conf.
  void load_fixture() {
    // The empty u"" literal placed before the macro's string makes the whole joined path a
    // char16_t literal.
    WholeFile f = read_whole_file(u"" KESTRUNE_TEST_DATA "/flags.conf");
    ASSERT_TRUE(f.ok);
    tmp.write("flags.conf", f.data);
    // The settings folder has to point at the temporary copy before load_flags_conf runs, because
    // that is where the file is read from.
    set_settings_dir(tmp.wpath());
    load_flags_conf();
  }
};

TEST_F(FlagsTest, BuiltInListByNumberAndHost) {
  const struct {
    int number;
    int want;
  } numbers[] = {{32, 0},   {276, 13}, {826, 56}, {840, 57}, {0, 58},
                 {891, 59}, {710, 60}, {999, -1}, {-1, -1},  {4096, -1}};
  for (const auto& c : numbers) EXPECT_EQ(flag_by_number(c.number), c.want) << c.number;
  const struct {
    const char* host;
    int want;
  } hosts[] = {
      {"pc1.example.de", 13}, {"PC1.EXAMPLE.DE", 13}, {"x.uk", 56},         {"www.mit.edu", 57},
      {"agency.GOV", 57},     {"pc.isp.com", 58},     {"a.b.c.net", 58},    {"isp.com", 58},
      {"x.gb", -1},           {"x.org", -1},          {"x.info", -1},       {"x.d", -1},
      {"x.d3", -1},           {"localhost", -1},      {"trailing.de.", -1}, {"", -1},
  };
  for (const auto& c : hosts) EXPECT_EQ(flag_by_host(c.host), c.want) << c.host;
}

TEST_F(FlagsTest, FlagsConfReordersFlagsAndNamesProviders) {
  load_fixture();
  // Flags: US 0, DE 1, FR 2, 00 3, JP 4 (the double blank adds no picture).
  const struct {
    int number;
    int want;
  } numbers[] = {{840, 0}, {276, 1}, {250, 2}, {0, 3}, {392, 4}, {32, -1}};
  for (const auto& c : numbers) EXPECT_EQ(flag_by_number(c.number), c.want) << c.number;
  const struct {
    const char* host;
    int want;
  } hosts[] = {
      {"pc.example.com", 1},  {"a.b.example.com", 1},
      {"pc.EXAMPLE.com", 3},  // providers match exactly as written
      {"dsl.Example.net", 2}, {"dsl.isp.net", 4},
      {"dsl.short.net", 3},  // a line without a whole code is ignored
      {"example.com", 3},    // two labels: no provider part
      {"campus.edu", 0},      {"pc.jp", 4},
      {"pc.ar", -1},  // not in the list any more
  };
  for (const auto& c : hosts) EXPECT_EQ(flag_by_host(c.host), c.want) << c.host;
}

TEST_F(FlagsTest, MissingOrCodelessFileKeepsTheBuiltInList) {
  // The temporary folder holds no flags.conf at this point, so loading leaves the built-in
  // numbering in place.
  set_settings_dir(tmp.wpath());
  load_flags_conf();  // no file
  EXPECT_EQ(flag_by_number(32), 0);
  parse_flags_conf("# only comments and providers\n\nexample.com|DE\n");
  EXPECT_EQ(flag_by_number(32), 0);
  // The provider line still applies: pc.example.com gets 13, the same picture the built-in list
  // gives to a .de host.
  EXPECT_EQ(flag_by_host("pc.example.com"), 13);
}

TEST_F(FlagsTest, PeerFlagFollowsTheCountryLookupOrTheHostName) {
  const struct {
    bool resolve;
    int16_t country;
    const char* host;  // nullptr: no name known
    int want;
  } cases[] = {
      {true, 276, "pc.example.fr", 13},  // the number decides
      {true, kCountryPending, "pc.example.fr", -1},
      {true, kCountryFailed, nullptr, -1},
      {true, kCountryFromName, "pc.example.fr", 18},
      {false, 276, "pc.example.fr", 18},
      {false, kCountryNone, nullptr, -1},
  };
  for (const auto& c : cases) {
    PeerName name;
    name.country_state = c.country;
    // Without a host, host_state keeps the value PeerName starts with.
    if (c.host) {
      name.host_state = HostState::kKnown;
      name.host = c.host;
    }
    EXPECT_EQ(peer_flag(name, c.resolve), c.want) << c.resolve << " " << c.country;
  }
}

}  // namespace
}  // namespace ke
