/*
 * Tests the text, layout and bar-colour helpers of the General detail page, each a function of its
 * arguments alone. general_texts turns one GeneralSnapshot into strings indexed by kGen constants,
 * leaving a field empty when its value is zero or absent, and general_copy_text gives the
 * clipboard form of a field. general_places positions labels and values for a client width and
 * per-label text widths. The bar helpers turn availability counts and have-bits into colours, and
 * resample_bar fits a row of piece colours to a pixel width, with BarCache building a new row when
 * pieces or width change.
 */
#include "ui/detail_general.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace ke {
namespace {

TEST(GeneralTexts, ShareRatio) {
  // The ratio is "inf" when nothing was downloaded or when it reaches 1000; otherwise it has three
  // decimals.
  const struct {
    uint64_t up, down;
    const char16_t* text;
  } cases[] = {
      {500, 0, u"inf"},          // nothing downloaded
      {0, 0, u"inf"},
      {1234, 1000, u"1.234"},
      {0, 1000, u"0.000"},
      {999999, 1, u"inf"},       // a ratio of 1000 and more
      {999, 1, u"999.000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(share_ratio_text(c.up, c.down), c.text) << c.up << "/" << c.down;
}

TEST(GeneralTexts, DhtStatus) {
  // The countdown in seconds rounds to the nearest minute (89 gives 1, 90 gives 2, 20 gives 0),
  // and a zero countdown reads as waiting; a peer count is added only when it is nonzero.
  const struct {
    DhtLine line;
    uint32_t countdown, peers;
    const char16_t* text;
  } cases[] = {
      {DhtLine::kOff, 0, 5, u""},
      {DhtLine::kNotAllowed, 0, 0, u"not allowed"},
      {DhtLine::kDisabled, 0, 0, u"disabled"},
      {DhtLine::kInactive, 0, 3, u"inactive (got 3 peers)"},
      {DhtLine::kAnnouncing, 0, 0, u"announcing..."},
      {DhtLine::kCountdown, 0, 0, u"waiting for announce..."},
      {DhtLine::kCountdown, 89, 0, u"announce in 1 minute"},
      {DhtLine::kCountdown, 90, 2, u"announce in 2 minutes (got 2 peers)"},
      {DhtLine::kCountdown, 20, 0, u"announce in 0 minutes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dht_status_text(c.line, c.countdown, c.peers), c.text) << c.countdown;
}

GeneralSnapshot sample() {
  GeneralSnapshot s;
  s.runtime = 3725;
  s.downloaded = 0;
  s.uploaded = 512;
  // Seeds read items 0, 2 and 4 and peers read items 1, 3 and 5: connected, known and in swarm.
  s.peers = {1, 2, 3, 4, 10, 20};
  s.eta = 0;
  s.down_limit = 0;
  s.up_limit = 2048;
  s.wasted = 32768;
  s.hashfails = 2;
  s.running = true;
  s.has_tracker = true;
  s.tracker_url = u"http://t/announce";
  s.tracker_status = u"working";
  s.tracker_seconds = 75;
  s.dht = DhtLine::kCountdown;
  s.dht_countdown = 600;
  s.save_as = u"/data/set";
  s.total_size = 3u << 20;
  s.skipped_bytes = 1u << 20;
  s.done_bytes = 1u << 20;
  s.num_pieces = 12;
  s.piece_length = 262144;
  s.creation_date = 0;
  // Bytes i × 17 truncated to 8 bits: 00, 11, … FF, then 10, 21, 32, 43, shown in groups of four
  // bytes.
  for (int i = 0; i < 20; ++i) s.info_hash[i] = uint8_t(i * 17);
  s.comment = u"note";
  return s;
}

TEST(GeneralTexts, EveryFieldFromTheSnapshot) {
  GeneralSnapshot s = sample();
  GeneralTexts t = general_texts(s);
  EXPECT_EQ(t[kGenSeeds], u"1 of 3 connected (10 in swarm)");
  EXPECT_EQ(t[kGenPeers], u"2 of 4 connected (20 in swarm)");
  EXPECT_EQ(t[kGenRemaining], u"") << "an ETA of 0 shows nothing";
  EXPECT_EQ(t[kGenRatio], u"inf") << "nothing downloaded";
  EXPECT_EQ(t[kGenDownLimit], u"");
  EXPECT_EQ(t[kGenUpLimit], u"2.0 kB/s");
  EXPECT_EQ(t[kGenWasted], u"32.0 kB (2 hashfails)");
  EXPECT_EQ(t[kGenUpdateIn], u"1:15");
  EXPECT_EQ(t[kGenDhtStatus], u"announce in 10 minutes");
  // Wanted size (3 MB total − 1 MB skipped = 2 MB), then done, then the full total only while some
  // bytes are skipped.
  EXPECT_EQ(t[kGenTotalSize], u"2.0 MB  (1.0 MB done)  (3.0 MB total)");
  EXPECT_EQ(t[kGenPieces], u"12 x 256.0 kB");
  EXPECT_EQ(t[kGenCreatedOn], u"") << "no date in the metainfo";
  EXPECT_EQ(t[kGenHash], u"00112233 44556677 8899AABB CCDDEEFF 10213243");
  // Copying the hash drops the group spaces; other fields copy as given.
  EXPECT_EQ(general_copy_text(kGenHash, t[kGenHash]), u"00112233445566778899AABBCCDDEEFF10213243");
  EXPECT_EQ(general_copy_text(kGenComment, u"a b"), u"a b");

  // Zero seconds reads as an update in progress, and a stopped torrent shows no update time.
  s.tracker_seconds = 0;
  EXPECT_EQ(general_texts(s)[kGenUpdateIn], u"updating...");
  s.running = false;
  EXPECT_EQ(general_texts(s)[kGenUpdateIn], u"");
  s.skipped_bytes = 0;
  // An ETA of -1 shows the infinity sign, while 0 shows nothing.
  s.eta = -1;
  t = general_texts(s);
  EXPECT_EQ(t[kGenTotalSize], u"3.0 MB  (1.0 MB done)");
  EXPECT_EQ(t[kGenRemaining], u"\u221E");
}

TEST(GeneralLayout, ValuesNeverRunIntoTheirLabels) {
  // Both width sets must leave at least 6 pixels between each label's end and its value, so long
  // labels push their column's values right.
  std::array<int, kGeneralFieldCount> narrow{}, wide{};
  narrow.fill(40);
  wide.fill(40);
  wide[kGenDownSpeed] = 120;  // a translation with a long label
  wide[kGenTrackerStatus] = 150;
  for (const auto& widths : {narrow, wide}) {
    const auto p = general_places(600, widths);
    for (int f = 0; f < kGeneralFieldCount; ++f)
      EXPECT_GE(p[f].value_x, p[f].label_x + widths[f] + 6) << f;
    // The values of one Transfer column start together.
    EXPECT_EQ(p[kGenRemaining].value_x, p[kGenDownSpeed].value_x);
    EXPECT_EQ(p[kGenSaveAs].value_x, p[kGenTrackerUrl].value_x);
  }
  // With narrow labels the margin is 8, the columns split the remaining 592 pixels in thirds, and
  // values sit 76 or 90 pixels after their label.
  const auto p = general_places(600, narrow);
  EXPECT_EQ(p[kGenElapsed].label_x, 8);
  EXPECT_EQ(p[kGenElapsed].value_x, 8 + 76);
  EXPECT_EQ(p[kGenRemaining].label_x, 8 + 592 / 3);
  EXPECT_EQ(p[kGenRemaining].value_x, 8 + 592 / 3 + 90);
  EXPECT_EQ(p[kGenWasted].y, 83);
  EXPECT_EQ(p[kGenDhtStatus].y, 191);
  EXPECT_EQ(p[kGenHash].y, 280);
  EXPECT_EQ(p[kGenComment].y, 299);
  // A client width below 200 is split as if it were 200.
  EXPECT_EQ(general_places(50, narrow)[kGenRemaining].label_x, 8 + 200 / 3) << "at least 200";
}

TEST(GeneralBars, AvailabilityColours) {
  // A count of 0 gets kAvailNone, the lowest nonzero count kAvailLow, the highest kAvailHigh
  // without its top byte, and counts between them are blended per channel: 2 lies halfway between
  // 1 and 3.
  const auto c = availability_colours({0, 1, 3, 2});
  EXPECT_EQ(c[0], kAvailNone);
  EXPECT_EQ(c[1], kAvailLow);
  EXPECT_EQ(c[2], kAvailHigh & 0xFFFFFF);
  // Halfway: each channel halfway between light and dark.
  EXPECT_EQ(c[3], 0x8080FFu);
  // One count everywhere: no range to blend over.
  EXPECT_EQ(availability_colours({4, 4}), (std::vector<uint32_t>{kAvailLow, kAvailLow}));
  // The value is 16.16 fixed point: 2 + 32768/65536 = 2.500.
  EXPECT_EQ(availability_text((2u << 16) | 32768), u"2.500");
  EXPECT_EQ(availability_text(1u << 16), u"1.000");
}

TEST(GeneralBars, ResamplingWeighsEachPieceByItsShare) {
  const uint32_t a = 0x000000, b = 0xFFFFFF;
  // Two pixels over four pieces: each pixel averages two.
  EXPECT_EQ(resample_bar({a, b, b, b}, 2), (std::vector<uint32_t>{0x808080, b}));
  // Four pixels over two pieces: each piece fills two.
  EXPECT_EQ(resample_bar({a, b}, 4), (std::vector<uint32_t>{a, a, b, b}));
  // Two pixels over three pieces: the middle piece is split between them.
  EXPECT_EQ(resample_bar({a, b, a}, 2), (std::vector<uint32_t>{0x555555, 0x555555}));
  // No pieces or a zero width gives an empty row.
  EXPECT_TRUE(resample_bar({}, 10).empty());
  EXPECT_TRUE(resample_bar({a}, 0).empty());
  // Bits are read from the lowest: 0x05 has bits 0 and 2 set.
  EXPECT_EQ(have_colours({0x05}, 3), (std::vector<uint32_t>{kBarHave, kBarMissing, kBarHave}));

  BarCache cache;
  EXPECT_EQ(cache.row({a, b}, 2), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(cache.row({b, b}, 2), (std::vector<uint32_t>{b, b})) << "new pieces, new row";
  EXPECT_EQ(cache.row({b, b}, 3).size(), 3u) << "new width, new row";
}

}  // namespace
}  // namespace ke
