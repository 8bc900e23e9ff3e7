/*
 * Tests parse_title on release names the way feeds carry them, and also rss_quality_name and
 * parse_episode_spec. parse_title rewrites a char buffer in place into a cleaned show name and
 * fills season, episode, episode_end and quality on an RssItem. The table records exactly what
 * comes out, including leftover words and blanks. The episode spec cases list the text forms a
 * filter accepts, with the season and range each one yields.
 */
#include "rss/title_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace ke {
namespace {

// Quality codes in the table are 1 HDTV, 2 TVRip, 3 DVDRip, 4 SVCD, 5 DSR or DSRip, 6 DVBRip, 7
// PDTV, and 0 for none found.
struct TitleCase {
  const char* title;
  const char* name;
  int season, episode, episode_end, quality;
};

// Release names as feeds carry them, with what the parser makes of them.
const TitleCase kTitles[] = {
    {"Show.S01E05.HDTV.XviD-LOL", "Show ", 1, 5, 5, 1},
    {"show.s01e05.hdtv", "Show ", 1, 5, 5, 1},
    {"Show 305 HDTV", "Show HDTV", 3, 5, 5, 0},  // the number form took the separator
    {"Show.S01E05-E07.HDTV", "Show ", 1, 5, 7, 1},
    {"Show.05.12.31.PDTV", "Show 05.12.31", 0, 0, 0, 7},
    {"The.Daily.Show.2007.01.15.PDTV.XviD-LOL", "The Daily Show 2007 01 15", 0, 0, 0, 7},
    {"Jeopardy.2008.11.24.PDTV.XviD-SFM", "Jeopardy 2008 11 24", 0, 0, 0, 7},
    {"Conan.09.01.15.Tom.Hanks.HDTV", "Conan 09.01.15 Tom Hanks", 0, 0, 0, 1},
    {"Show.Name.1x02.HDTV", "Show Name HDTV", 1, 2, 2, 0},
    {"Show Name 1x02 [eztv]", "Show Name ", 1, 2, 2, 0},
    {"Prison Break 2x05 PDTV", "Prison Break PDTV", 2, 5, 5, 0},
    {"Top_Gear.14x03.WS.PDTV.XviD-FoV", "Top_Gear WS", 14, 3, 3, 7},
    {"Firefly.1x01.Serenity.DVDRip", "Firefly Serenity", 1, 1, 1, 3},
    {"Show 2x3-4", "Show 4", 2, 3, 3, 0},
    {"show_name.s02e10.720p.hdtv.x264-dimension", "Show_name  720p X264-Dimension", 2, 10, 10, 1},
    {"Lost.S03E07.DVDRip.XviD-ORPHEUS", "Lost ", 3, 7, 7, 3},
    {"Heroes.S02E01.HDTV.XviD-XOR.avi", "Heroes  avi", 2, 1, 1, 1},
    {"The Office US S05E14 HDTV XviD-LOL", "The Office US ", 5, 14, 14, 1},
    {"Doctor.Who.2005.S04E01.HDTV.XviD-RIVER", "Doctor Who 2005 ", 4, 1, 1, 1},
    {"Battlestar Galactica Season 4 Episode 10", "Battlestar Galactica  ", 4, 10, 10, 0},
    {"House.M.D.S04E05.720p.HDTV", "House M D  720p", 4, 5, 5, 1},
    {"Dexter.S03E01-E02.HDTV.XviD-NoTV", "Dexter ", 3, 1, 2, 1},
    {"Friends.S10E17-e18.DVDRip", "Friends ", 10, 17, 18, 3},
    {"The.Simpsons.S20E05.DSR.XviD-SYS", "The Simpsons ", 20, 5, 5, 5},
    {"Show.S01E01.DSRip", "Show ", 1, 1, 1, 5},
    {"Show.S01E01.TVRip", "Show ", 1, 1, 1, 2},
    {"Show.S01E01.DVBRip", "Show ", 1, 1, 1, 6},
    {"Show.S01E01.SVCD", "Show ", 1, 1, 1, 4},
    {"Show.S01E01.PROPER.HDTV", "Show ", 1, 1, 1, 1},
    {"Show.S01E01.WS.DSR.XviD", "Show ", 1, 1, 1, 5},
    {"Show.S01E01.AC3.5.1.DVDRip", "Show ", 1, 1, 1, 3},
    {"Show.S01E05.HDTV-LOL", "Show ", 1, 5, 5, 1},
    {"Show.S01E05.(HDTV)", "Show  ", 1, 5, 5, 1},
    {"Show (2009) S01E01 HDTV", "Show (2009) ", 1, 1, 1, 1},
    {"[HorribleSubs] Show - 05 [720p]", " Show - 05 [720p]", 0, 0, 0, 0},
    {"Show.Name.S01.E02.HDTV", "Show Name  ", 1, 2, 2, 1},
    {"Show.Name.S2009E01.HDTV", "Show Name ", 2009, 1, 1, 1},
    {"Show.Name.E05.HDTV", "Show Name ", 0, 5, 5, 1},
    {"Show 105", "Show ", 1, 5, 5, 0},
    {"Show 525 HDTV", "Show 525", 0, 0, 0, 1},
    {"Show 130 HDTV", "Show 130", 0, 0, 0, 1},
    {"Sons.of.Anarchy.S01E01.720p.BluRay.x264", "Sons of Anarchy  720p BluRay x264", 1, 1, 1, 0},
    {"24.S07E01.HDTV", "24 ", 7, 1, 1, 1},
    {"Scrubs.S08E01E02.HDTV", "Scrubs E02", 8, 1, 1, 1},
    {"the.big.bang.theory.s02e11.hdtv.xvid-xor", "The Big Bang Theory ", 2, 11, 11, 1},
    {"Smallville.S08E05.HDTV.XviD-0TV", "Smallville ", 8, 5, 5, 1},
    {"Eureka.S03E01.HDTV", "Eureka ", 3, 1, 1, 1},
    {"Show.Episode.5.HDTV", "Show Episode 5", 0, 0, 0, 1},
    {"", "", 0, 0, 0, 0},
};

TEST(TitleParser, RealReleaseNames) {
  for (const TitleCase& c : kTitles) {
    // A mutable copy, because parse_title writes into the buffer. STREQ reads only up to the
    // terminator it leaves.
    std::string text = c.title;
    RssItem item;
    parse_title(text.data(), &item);
    EXPECT_STREQ(text.c_str(), c.name) << c.title;
    EXPECT_EQ(item.season, c.season) << c.title;
    EXPECT_EQ(item.episode, c.episode) << c.title;
    EXPECT_EQ(item.episode_end, c.episode_end) << c.title;
    EXPECT_EQ(item.quality, c.quality) << c.title;
  }
}

// Codes 1 through 7 have names. Codes 0 and 8 fall outside that range and give an empty string.
TEST(TitleParser, QualityNames) {
  EXPECT_EQ(std::u16string(rss_quality_name(1)), u"HDTV");
  EXPECT_EQ(std::u16string(rss_quality_name(7)), u"PDTV");
  EXPECT_EQ(std::u16string(rss_quality_name(4)), u"SVCD");
  EXPECT_EQ(std::u16string(rss_quality_name(0)), u"");
  EXPECT_EQ(std::u16string(rss_quality_name(8)), u"");
}

// Accepted forms are NxM and SnEm, with an optional "-M" or "-EM" end and blanks allowed after the
// markers. A single episode gives from equal to to. Reversed ranges, trailing text, mixed forms
// such as "1x5-E7", missing numbers and "×" in place of x are all rejected.
TEST(EpisodeSpec, Forms) {
  struct Case {
    const char16_t* text;
    bool valid;
    int season, from, to;
  } cases[] = {
      {u"1x12-14", true, 1, 12, 14}, {u"1x5", true, 1, 5, 5},      {u"S01E05", true, 1, 5, 5},
      {u"s2e3-7", true, 2, 3, 7},    {u"S2E3-E7", true, 2, 3, 7},  {u"2X 3- 4", true, 2, 3, 4},
      {u"S 1E 2", true, 1, 2, 2},    {u"1x9-3", false, 0, 0, 0},   {u"1x5-E7", false, 0, 0, 0},
      {u"1x5 ", false, 0, 0, 0},     {u"1x", false, 0, 0, 0},      {u"x5", false, 0, 0, 0},
      {u"S01", false, 0, 0, 0},      {u"", false, 0, 0, 0},        {u"1x5-", false, 0, 0, 0},
      {u"1\u00d75", false, 0, 0, 0}, {u"1x5-6-7", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EpisodeSpec spec;
    // The failure message narrows each char16_t unit to a char.
    ASSERT_EQ(parse_episode_spec(c.text, &spec), c.valid)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // For invalid texts the contents of spec are not checked.
    if (!c.valid) continue;
    EXPECT_EQ(spec.season, c.season);
    EXPECT_EQ(spec.from, c.from);
    EXPECT_EQ(spec.to, c.to);
  }
}

}  // namespace
}  // namespace ke
