/*
 * Tests the pure models behind the torrent Properties dialog and the Add-torrent dialog. The
 * Properties tests follow the dialog's order: props_form fills a PropsForm of box strings from a
 * TorrentProps, the test edits those strings as a user would, then read_props_form writes them
 * back into a TorrentProps and returns kNone or the PropsField of a bad box. The text_digest of
 * the tracker text as first shown is passed back so that read_props_form can report whether the
 * tiers were edited. The Add-torrent tests cover the save-folder history, file ticks and their
 * size text, file-picker filters and URL proposals. One test sets XDG_DOWNLOAD_DIR and removes it
 * again.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"
#include "ui/add_torrent_model.h"
#include "ui/preferences_controls.h"
#include "ui/properties_model.h"

namespace ke {
namespace {

// ---- The tracker box ----

TEST(PropertiesModel, TierTextRoundTrip) {
  const TierList tiers = {{u"http://a/ann", u"http://b/ann"}, {u"http://c/ann"}};
  const std::u16string text = format_tiers(tiers);
  // Each URL ends with CR LF and tiers are parted by one empty line, so the text ends with a
  // single CR LF rather than a blank line.
  EXPECT_EQ(text, u"http://a/ann\r\nhttp://b/ann\r\n\r\nhttp://c/ann\r\n");
  EXPECT_EQ(parse_tiers(text), tiers);
  EXPECT_EQ(format_tiers({}), u"");
  EXPECT_TRUE(parse_tiers(u"").empty());
}

TEST(PropertiesModel, TierTextAsTyped) {
  struct Case {
    const char16_t* text;
    TierList groups;
  };
  // Typed text need not match what format_tiers writes: bare LF breaks, runs of empty lines,
  // leading empty lines and blanks around URLs all parse to the same tiers, and text of only line
  // breaks gives no tiers.
  const Case cases[] = {
      {u"a\nb\n\nc", {{u"a", u"b"}, {u"c"}}},         // line feeds alone, no final one
      {u"a\r\n\r\n\r\n\r\nb\r\n", {{u"a"}, {u"b"}}},  // several empty lines: one gap
      {u"\r\n\r\na\r\n", {{u"a"}}},                   // leading empty lines
      {u"  a \t\r\n \t \r\nb", {{u"a"}, {u"b"}}},     // blanks trimmed; a blank line is empty
      {u"\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tiers(c.text), c.groups) << wide_to_utf8(c.text);
}

// ---- The number boxes ----

TorrentProps sample_props() {
  // Each value shows a rule of the boxes: 1536 B/s is not a whole kB, 0 slots is the default, and
  // 10000 s lies between two seed-time items.
  TorrentProps p;
  p.tiers = {{u"http://a/"}, {u"http://b/"}};
  p.up_limit = 1536;
  p.down_limit = 0;
  p.ulslots = 0;
  p.wanted_ratio = 1500;
  p.wanted_seedtime = 10000;
  p.dht_allowed = true;
  p.dht_changeable = true;
  return p;
}

TEST(PropertiesModel, OpensWithTheTorrentsValues) {
  const PropsForm f = props_form(sample_props());
  EXPECT_EQ(f.up_limit, u"1");  // 1536 B/s shows as 1 kB/s
  EXPECT_EQ(f.down_limit, u"0");
  EXPECT_EQ(f.upload_slots, u"") << "0 slots: the default, shown empty";
  // wanted_ratio is stored at ten times the shown number: 1500 shows as 150, and typing 200 later
  // stores 2000.
  EXPECT_EQ(f.ratio, u"150");
  EXPECT_EQ(f.seed_time, 2) << "10000 s shows as <= 2 hours";
  // value_list_item maps seconds to an index in kSeedTimes; 5399 is one second short of 5400, the
  // value item 1 stores in the next test, so it stays on item 0.
  EXPECT_EQ(value_list_item(kSeedTimes, 0), 0);
  EXPECT_EQ(value_list_item(kSeedTimes, 129600), 16);
  EXPECT_EQ(value_list_item(kSeedTimes, 5399), 0);
}

TEST(PropertiesModel, OkStoresWhatWasTypedAndKeepsUnchangedTiers) {
  const TorrentProps p = sample_props();
  PropsForm f = props_form(p);
  // The digest of the tracker box as shown is kept; as long as the text still matches it,
  // tiers_edited comes back false and out.tiers is left alone.
  const TextDigest shown = text_digest(f.trackers);
  // Blanks around a number are accepted, and kB/s is multiplied by 1024 on the way back: 20
  // becomes 20480.
  f.up_limit = u" 0 ";
  f.down_limit = u"20";
  f.upload_slots = u"4";
  f.ratio = u"200";
  f.seed_time = 1;
  f.own_goals = true;
  f.super_seeding = true;
  f.dht_allowed = false;
  TorrentProps out = p;
  bool tiers_edited = true;
  // tiers_edited starts true so the check below proves read_props_form writes false rather than
  // leaving the flag as it was.
  ASSERT_EQ(read_props_form(f, shown, &out, &tiers_edited), PropsField::kNone);
  EXPECT_FALSE(tiers_edited);
  EXPECT_EQ(out.up_limit, 0u) << "0 removes the limit";
  EXPECT_EQ(out.down_limit, 20u * 1024);
  EXPECT_EQ(out.ulslots, 4u);
  EXPECT_EQ(out.wanted_ratio, 2000u);
  EXPECT_EQ(out.wanted_seedtime, 5400u);
  EXPECT_TRUE(out.own_goals && out.super_seeding);
  EXPECT_FALSE(out.dht_allowed);

  // The text no longer matches the shown digest, so tiers_edited turns true and the parsed three
  // tiers replace out.tiers.
  f.trackers += u"\r\nhttp://c/\r\n";
  f.upload_slots = u"";
  ASSERT_EQ(read_props_form(f, shown, &out, &tiers_edited), PropsField::kNone);
  EXPECT_TRUE(tiers_edited);
  EXPECT_EQ(out.tiers, (TierList{{u"http://a/"}, {u"http://b/"}, {u"http://c/"}}));
  EXPECT_EQ(out.ulslots, 0u) << "empty slots: the default";

  // The DHT box of a torrent that may not change it leaves the bit alone.
  TorrentProps locked = p;
  locked.dht_changeable = false;
  f = props_form(locked);
  f.dht_allowed = false;
  ASSERT_EQ(read_props_form(f, shown, &locked, &tiers_edited), PropsField::kNone);
  EXPECT_TRUE(locked.dht_allowed);
}

TEST(PropertiesModel, BadNumbersNameTheirBoxAndChangeNothing) {
  struct Case {
    PropsField field;
    const char16_t* text;
  };
  // Each case puts bad text in one box and expects that box's PropsField back. 4194304 kB times
  // 1024 is 2^32, one past the largest 32-bit value.
  const Case cases[] = {
      {PropsField::kUpLimit, u"5O"},  // a letter for a digit
      {PropsField::kUpLimit, u"-1"},
      {PropsField::kDownLimit, u"4194304"},  // × 1024 would not fit
      {PropsField::kDownLimit, u"99999999999999999999999"},
      {PropsField::kSlots, u"256"},
      {PropsField::kSlots, u"1.5"},
      {PropsField::kRatio, u"1 50"},
  };
  const TorrentProps p = sample_props();
  for (const Case& c : cases) {
    PropsForm f = props_form(p);
    // An empty tracker box compared with the digest of "x" counts as edited, so the unchanged
    // out.tiers below shows that nothing is stored when any box fails.
    f.trackers = u"";
    std::u16string* box = c.field == PropsField::kUpLimit     ? &f.up_limit
                          : c.field == PropsField::kDownLimit ? &f.down_limit
                          : c.field == PropsField::kSlots     ? &f.upload_slots
                                                              : &f.ratio;
    *box = c.text;
    TorrentProps out = p;
    bool edited = false;
    EXPECT_EQ(read_props_form(f, text_digest(u"x"), &out, &edited), c.field)
        << wide_to_utf8(c.text);
    EXPECT_EQ(out.tiers, p.tiers) << "nothing stored";
  }
  PropsForm f = props_form(p);
  // 4194303 × 1024 = 4294966272, the largest whole kB below 2^32, is accepted.
  f.down_limit = u"4194303";
  TorrentProps out = p;
  bool edited = false;
  EXPECT_EQ(read_props_form(f, text_digest(f.trackers), &out, &edited), PropsField::kNone);
  EXPECT_EQ(out.down_limit, 4194303u * 1024);
}

// ---- "Add new torrent" ----

PendingTorrent movie() {
  PendingTorrent t;
  t.name = u"Movie";
  t.multi_file = true;
  // 3 MB + 1 kB + 1 MB; the size text rounds this to "4.00 MB".
  t.files = {{u"a.mkv", 3u << 20}, {u"b.nfo", 1024}, {u"c.srt", 1u << 20}};
  t.total_size = (3u << 20) + 1024 + (1u << 20);
  return t;
}

TEST(AddTorrentModel, HistoryNewestFirstCaseInsensitiveAndBounded) {
  std::vector<std::u16string> h = {u"/data/old", u"/data/new"};
  // h is oldest first; save_path_items lists it newest first and appends the torrent name to each
  // folder.
  EXPECT_EQ(save_path_items(h, u"Movie"),
            (std::vector<std::u16string>{u"/data/new/Movie", u"/data/old/Movie"}));
  // Remembering a path drops its last component and matches folders without regard to case:
  // /DATA/OLD replaces /data/old in its typed case and moves to the newest end.
  remember_save_folder(h, u"/DATA/OLD/Movie");
  EXPECT_EQ(h, (std::vector<std::u16string>{u"/data/new", u"/DATA/OLD"}));
  // 2 + 20 folders are cut to kAddHistoryMax by dropping the oldest; a front of /f4 and a back of
  // /f19 leave 16 entries.
  for (int i = 0; i < 20; ++i) remember_save_folder(h, u"/f" + u16(std::to_string(i)) + u"/x");
  ASSERT_EQ(h.size(), kAddHistoryMax);
  EXPECT_EQ(h.front(), u"/f4");
  EXPECT_EQ(h.back(), u"/f19");
}

TEST(AddTorrentModel, EmptyHistoryGetsTheDownloadFolder) {
  test::TempDir tmp;
  const std::string downloads = tmp.file("Downloads");
  // ensure_save_history takes the download folder from this variable when the history is empty,
  // and creates the folder if it is missing.
  setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
  std::vector<std::u16string> h;
  ensure_save_history(h);
  unsetenv("XDG_DOWNLOAD_DIR");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], tmp.wfile("Downloads"));
  EXPECT_TRUE(fs_is_dir(h[0])) << "created when missing";
  // Default choices tick every file, and the save path joins the newest folder with the torrent
  // name.
  const AddForm f = add_form(movie(), AddChoices{}, h);
  EXPECT_EQ(f.save_path, tmp.wfile("Downloads/Movie"));
  EXPECT_EQ(f.ticked, (std::vector<bool>{true, true, true}));
}

TEST(AddTorrentModel, TicksSelectTheSizeAndSkipTheRest) {
  const PendingTorrent t = movie();
  AddForm f = add_form(t, AddChoices{}, {u"/dl"});
  EXPECT_EQ(selected_size_text(t, f.ticked), u"4.00 MB");
  // kDeselect acts on the listed rows only; kDeselectAll and kSelectAll ignore the list.
  apply_tick_command(f.ticked, {1, 2}, TickCommand::kDeselect);
  EXPECT_EQ(f.ticked, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(selected_size_text(t, f.ticked), u"3.00 MB (of 4.00 MB)");
  apply_tick_command(f.ticked, {}, TickCommand::kDeselectAll);
  EXPECT_EQ(selected_size_text(t, f.ticked), u"0 bytes (of 4.00 MB)");
  apply_tick_command(f.ticked, {}, TickCommand::kSelectAll);
  apply_tick_command(f.ticked, {0, 7}, TickCommand::kDeselect);  // a row past the end is ignored
  f.label = u" \tfilms \t";
  f.open_for_seeding = true;
  f.start = false;
  // add_choices turns ticks into skip flags (their inverse), trims spaces and tabs from the label
  // and passes the save path through as it is.
  const AddChoices c = add_choices(f);
  EXPECT_EQ(c.skip, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(c.save_path, u"/dl/Movie");
  EXPECT_FALSE(c.in_folder) << "the dialog's path is taken as it is";
  EXPECT_EQ(c.label, u"films");
  EXPECT_TRUE(c.as_seed);
  EXPECT_FALSE(c.start);
}

TEST(AddTorrentModel, BrowseKeepsTheLastComponent) {
  // folder_part drops the last component, and browsed_save_path puts that component under the
  // newly picked folder.
  EXPECT_EQ(folder_part(u"/dl/Movie"), u"/dl");
  EXPECT_EQ(browsed_save_path(u"/media/films", u"/dl/Movie"), u"/media/films/Movie");
}

// A text with NULs inside (file-picker filters).
template <size_t N>
std::u16string items(const char16_t (&text)[N]) {
  // N counts the literal's final NUL, so N - 1 keeps every NUL inside the text, including the
  // double NUL that ends a filter list.
  return std::u16string(text, N - 1);
}

TEST(AddTorrentModel, SingleFileFilterAndLocation) {
  // The filter text is description and pattern pairs separated by NULs, ending in a double NUL; a
  // known extension comes first, followed by All files.
  const std::u16string mkv = single_file_filter(u"film.mkv");
  EXPECT_EQ(mkv, items(u"mkv-files\0*.mkv\0All files (*.*)\0*.*\0\0"));
  const std::u16string all = items(u"All files\0*.*\0\0");
  EXPECT_EQ(single_file_filter(u"archive.longextension"), all);
  EXPECT_EQ(single_file_filter(u"README"), all);
  // A bare file name with no folder is not a valid place to save.
  EXPECT_FALSE(valid_save_location(u"film.mkv"));
  EXPECT_TRUE(valid_save_location(u"/dl/film.mkv"));
}

TEST(AddTorrentModel, UrlBoxProposesShortHttpUrlsOnly) {
  EXPECT_EQ(proposed_url(u"HTTP://host/a.torrent"), u"HTTP://host/a.torrent");
  EXPECT_EQ(proposed_url(u"ftp://host/a.torrent"), u"");
  // 9 characters of prefix plus 191 make exactly 200; 200 is refused and 199 is proposed.
  const std::u16string long_url = u"http://h/" + std::u16string(191, u'x');
  EXPECT_EQ(long_url.size(), 200u);
  EXPECT_EQ(proposed_url(long_url), u"") << "200 characters or more";
  EXPECT_EQ(proposed_url(long_url.substr(0, 199)), long_url.substr(0, 199));
  EXPECT_TRUE(is_http_url(u"http://x"));
  EXPECT_FALSE(is_http_url(u"/home/me/a.torrent"));
}

}  // namespace
}  // namespace ke
