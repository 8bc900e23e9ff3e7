/*
 * Checks the row logic behind the torrent list without an engine: the text each column shows for a
 * TorrentRow, the order sort_rows produces from a sort state through compare_torrent_key, the
 * state icon, the label lists and radio mark of the label menu, and which row-menu commands a
 * selection enables. Rows are built by hand from row(), so each case differs from a default row
 * only in the fields it sets. A sort state keeps the primary column and its reverse flag in the
 * low byte and the secondary column, with its own flag, shifted left by 8.
 */
#include "ui/torrent_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "foundation/text.h"
#include "session/torrent.h"
#include "ui/torrent_commands.h"

namespace ke {
namespace {

TorrentRow row(std::u16string name) {
  TorrentRow r;
  r.name = std::move(name);
  return r;
}

// Renders one column through torrent_cell_text with a local CellBuffer and converts the result to
// UTF-8 while that buffer is still in scope.
std::string cell(const TorrentRow& r, int column) {
  CellBuffer b;
  return wide_to_utf8(torrent_cell_text(r, column, b));
}

TEST(TorrentRows, CellTexts) {
  // The added-on column formats local time, so the zone is pinned to UTC for a text that does not
  // depend on the machine running the test.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* what;
    std::function<void(TorrentRow&)> set;
    int column;
    const char* text;
  };
  // Sizes divide by 1024 and are cut, not rounded, after one decimal: 999 bytes shows as 0.9 kB
  // (0.976), 100000 as 97.6 kB (97.66), 12600 B/s as 12.3 kB/s; only the size column keeps plain
  // bytes below 1 kB. Progress is in tenths of a percent, ratio in thousandths with 1000000 shown
  // as inf, and availability is 16.16 fixed point: (2 << 16) | 0x8000 is 2.5, 3 is 3/65536 and
  // prints 0.000, and -1 shows nothing.
  const Case cases[] = {
      {"queue place", [](TorrentRow& r) { r.queue_position = 3; }, kColQueue, "3"},
      {"complete, seeding to its goal", [](TorrentRow& r) { r.goal = true; }, kColQueue, "*"},
      {"complete, goal met", [](TorrentRow&) {}, kColQueue, ""},
      {"size may show bytes", [](TorrentRow& r) { r.size = 999; }, kColSize, "999 bytes"},
      {"completed never does", [](TorrentRow& r) { r.completed = 999; }, kColCompleted, "0.9 kB"},
      {"remaining never does", [](TorrentRow& r) { r.remaining = 5368709120; }, kColRemaining,
       "5.0 GB"},
      {"uploaded", [](TorrentRow& r) { r.uploaded = 100000; }, kColUploaded, "97.6 kB"},
      {"done", [](TorrentRow& r) { r.progress = 453; }, kColDone, "45.3 %"},
      {"done complete", [](TorrentRow& r) { r.progress = 1000; }, kColDone, "100.0 %"},
      {"status", [](TorrentRow& r) { r.status = u"Error: disk full"; }, kColStatus,
       "Error: disk full"},
      {"seeds",
       [](TorrentRow& r) {
         r.seeds = 2;
         r.swarm_seeds = 40;
       },
       kColSeeds, "2 (40)"},
      {"peers",
       [](TorrentRow& r) {
         r.peers = 5;
         r.swarm_peers = 7;
       },
       kColPeers, "5 (7)"},
      {"down speed", [](TorrentRow& r) { r.down_rate = 12600; }, kColDownSpeed, "12.3 kB/s"},
      {"eta", [](TorrentRow& r) { r.eta = 3599; }, kColEta, "59m 59s"},
      {"no estimate", [](TorrentRow& r) { r.eta = 0; }, kColEta, ""},
      {"ratio", [](TorrentRow& r) { r.ratio = 1234; }, kColRatio, "1.234"},
      {"ratio nothing moved", [](TorrentRow& r) { r.ratio = 0; }, kColRatio, "0.000"},
      {"ratio just below infinite", [](TorrentRow& r) { r.ratio = 999999; }, kColRatio, "999.999"},
      {"ratio infinite", [](TorrentRow& r) { r.ratio = 1000000; }, kColRatio, "inf"},
      {"availability", [](TorrentRow& r) { r.availability = (2 << 16) | 0x8000; }, kColAvailability,
       "2.500"},
      {"availability small share", [](TorrentRow& r) { r.availability = 3; }, kColAvailability,
       "0.000"},
      {"availability not computed", [](TorrentRow& r) { r.availability = -1; }, kColAvailability,
       ""},
      {"added on", [](TorrentRow& r) { r.added_on = 1700000000; }, kColAddedOn,
       "Tue Nov 14 22:13:20 2023"},
      {"tracker host",
       [](TorrentRow& r) { r.tracker = u"http://tracker.example.org:6969/announce"; }, kColTracker,
       "tracker.example.org"},
      {"tracker colon only in the path",
       [](TorrentRow& r) { r.tracker = u"http://t.example/an:nounce"; }, kColTracker, "t.example"},
      {"tracker of another scheme", [](TorrentRow& r) { r.tracker = u"https://t.example/a"; },
       kColTracker, "t.example"},
      {"no tracker", [](TorrentRow&) {}, kColTracker, ""},
      {"debug", [](TorrentRow& r) { r.half_open = 4; }, kColDebug, "4"},
      {"name", [](TorrentRow&) {}, kColName, "movie"},
  };
  // A default row counts as complete, which is why its queue cell is empty unless goal turns it
  // into *.
  for (const Case& c : cases) {
    TorrentRow r = row(u"movie");
    c.set(r);
    EXPECT_EQ(cell(r, c.column), c.text) << c.what;
  }
}

// Rows ordered by one sort state as the list orders them, named by their names.
std::string sorted(std::vector<TorrentRow> rows, uint16_t sort_state) {
  // Rows are put in name order first, so index i below names the i-th row by name, the order the
  // expected strings fall back on where keys tie.
  order_by_name(rows);
  std::vector<uint32_t> order(rows.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  sort_rows(order, sort_state, [&rows](size_t a, size_t b, int column) {
    return compare_torrent_key(rows[a], rows[b], column);
  });
  std::string names;
  for (uint32_t i : order) names += wide_to_utf8(rows[i].name) + " ";
  return names;
}

TEST(TorrentRows, SortKeysAndTieBreaks) {
  std::vector<TorrentRow> rows = {row(u"b"), row(u"A"), row(u"c"), row(u"D")};
  rows[0].size = 10, rows[1].size = 30, rows[2].size = 20, rows[3].size = 30;
  rows[0].eta = 50, rows[1].eta = 10, rows[2].eta = 30, rows[3].eta = 20;
  rows[0].label = u"x", rows[1].label = u"Y", rows[2].label = u"y", rows[3].label = u"";
  rows[0].added_on = 3, rows[1].added_on = 1, rows[2].added_on = 2, rows[3].added_on = 1;
  rows[0].down_rate = 5, rows[1].down_rate = 5, rows[2].down_rate = 1, rows[3].down_rate = 9;

  // With sizes b 10, A 30, c 20 and D 30, A and D lead and break their tie by name ignoring case;
  // reversed, the sizes turn around but A still precedes D.
  EXPECT_EQ(sorted(rows, kColSize), "A D c b ") << "larger first, then name ignoring case";
  EXPECT_EQ(sorted(rows, kColSize | kSortReverse), "b c A D ")
      << "the reverse flag turns the key, not the name tie-break";
  EXPECT_EQ(sorted(rows, kColEta), "A D c b ") << "soonest first";
  // Labels Y and y tie, so A and c keep name order; x comes next and the empty label of D last.
  EXPECT_EQ(sorted(rows, kColLabel), "A c b D ") << "text descending, ignoring case";
  EXPECT_EQ(sorted(rows, kColAddedOn), "A D c b ") << "older first";
  // The name column has no key, so the reverse flag has nothing to turn and the rows stay in name
  // order ignoring case.
  EXPECT_EQ(sorted(rows, kColName | kSortReverse), "A b c D ") << "name has no key of its own";
  // Secondary key decides what the primary leaves equal.
  EXPECT_EQ(sorted(rows, kColSize | (kColDownSpeed << 8)), "D A c b ");
  // A and D tie on size 30, and D's down speed 9 beats A's 5; here the speeds are D 9, b 5, A 5, c
  // 1, and the reversed added-on secondary puts b, added at 3, before A, added at 1.
  EXPECT_EQ(sorted(rows, kColDownSpeed | ((kColAddedOn | kSortReverse) << 8)), "D b A c ");
}

TEST(TorrentRows, QueueOrder) {
  // Queue places ascending with -1 (complete) last; among equals the goal flag first, then
  // running torrents.
  std::vector<TorrentRow> rows = {row(u"done-idle"), row(u"q2"), row(u"done-goal"), row(u"q1"),
                                  row(u"done-running")};
  rows[1].queue_position = 2;
  rows[3].queue_position = 1;
  rows[2].goal = true;
  rows[4].state = kStateRunning;
  EXPECT_EQ(sorted(rows, kColQueue), "q1 q2 done-goal done-running done-idle ");
}

TEST(TorrentRows, StateIcons) {
  struct Case {
    uint8_t state;
    bool complete;
    bool trouble;
    int icon;
  };
  constexpr uint8_t kRun = kStateRunning, kQ = kStateQueued, kP = kStatePaused;
  // The cases follow precedence: an error wins over all, checking over running, pause over tracker
  // trouble, and trouble shows only on a running torrent; a pause bit without the running bit
  // still gives the queued icon, and progress 1000 rather than 999 is what makes a row complete.
  const Case cases[] = {
      {kStateError | kQ, false, false, kIconError},
      {kStateChecking | kQ, true, false, kIconStoppedOrChecking},
      {kRun | kP, true, true, kIconPaused},
      {kRun | kQ, true, true, kIconSeedingTrouble},
      {kRun, false, true, kIconDownloadingTrouble},
      {kRun | kQ, true, false, kIconSeeding},
      {kRun, false, false, kIconDownloading},
      {kQ, true, false, kIconQueuedSeed},
      {kQ, false, false, kIconQueued},
      {kQ | kP, false, false, kIconQueued},
      {kStateChecked, true, false, kIconFinished},
      {0, false, false, kIconStoppedOrChecking},
  };
  for (const Case& c : cases) {
    TorrentRow r;
    r.state = c.state;
    r.progress = c.complete ? 1000 : 999;
    r.tracker_trouble = c.trouble;
    EXPECT_EQ(torrent_state_icon(r), c.icon) << "state " << int(c.state);
  }
}

TEST(TorrentRows, LabelsOfferedAndTheCommonOne) {
  std::vector<TorrentRow> rows = {row(u"a"), row(u"b"), row(u"c"), row(u"d")};
  rows[0].label = u"tv";
  rows[1].label = u"Music";
  rows[2].label = u"Films";  // also persistent: offered once
  // Persistent labels are split on |, with empty pieces and repeats dropped, and sorted ignoring
  // case; an empty entry separates them from the torrents' own labels, which leave out any already
  // offered and the unlabelled row d.
  EXPECT_EQ(collect_labels(u"|Films||books|Films", rows),
            (std::vector<std::u16string>{u"books", u"Films", u"", u"Music", u"tv"}));
  EXPECT_EQ(collect_labels(u"", rows), (std::vector<std::u16string>{u"Films", u"Music", u"tv"}))
      << "no separator without persistent labels";

  // The radio mark: only labelled torrents of the selection count.
  LabelMenu m = label_menu(u"", rows, {&rows[0], &rows[3]});
  // a carries tv and d no label, so tv is common and the mark sits at index 2 of Films, Music, tv;
  // a and b differ, giving no common label and -1.
  EXPECT_EQ(m.common, u"tv");
  EXPECT_EQ(m.checked, 2);
  m = label_menu(u"", rows, {&rows[0], &rows[1]});
  EXPECT_EQ(m.common, u"");
  EXPECT_EQ(m.checked, -1);
}

TEST(TorrentRows, RowMenuEnablingFollowsTheSelection) {
  auto with_state = [](uint8_t state, uint8_t priority = 1) {
    TorrentRow r;
    r.state = state;
    r.priority = priority;
    return r;
  };
  // with_state gives priority 1 unless told otherwise; forced is running without the queued bit
  // and at priority 2.
  const TorrentRow stopped = with_state(kStateChecked);
  const TorrentRow running = with_state(kStateRunning | kStateQueued);
  const TorrentRow forced = with_state(kStateRunning, 2);
  const TorrentRow paused = with_state(kStateRunning | kStatePaused);
  const TorrentRow checking = with_state(kStateChecking);
  struct Case {
    const char* what;
    std::vector<const TorrentRow*> selection;
    std::vector<int> enabled;  // of Stop, Re-Check, Start, Set location, Force Start, Pause,
                               // Properties
  };
  const std::vector<int> kVaried = {kCmdStop,       kCmdRecheck, kCmdStart,     kCmdSetLocation,
                                    kCmdForceStart, kCmdPause,   kCmdProperties};
  // Properties is enabled for each single torrent here and not for the two-torrent selection,
  // which enables the union of the other commands.
  const Case cases[] = {
      {"stopped",
       {&stopped},
       {kCmdRecheck, kCmdStart, kCmdSetLocation, kCmdForceStart, kCmdProperties}},
      {"queued and running", {&running}, {kCmdStop, kCmdForceStart, kCmdPause, kCmdProperties}},
      {"force-started", {&forced}, {kCmdStop, kCmdStart, kCmdPause, kCmdProperties}},
      {"checking", {&checking}, {kCmdStop, kCmdStart, kCmdPause, kCmdProperties}},
      {"paused", {&paused}, {kCmdStop, kCmdStart, kCmdForceStart, kCmdPause, kCmdProperties}},
      {"stopped and running",
       {&stopped, &running},
       {kCmdStop, kCmdRecheck, kCmdStart, kCmdSetLocation, kCmdForceStart, kCmdPause}},
  };
  for (const Case& c : cases) {
    const RowMenuState s = row_menu_state(c.selection);
    for (int command : kVaried) {
      const bool want = std::find(c.enabled.begin(), c.enabled.end(), command) != c.enabled.end();
      EXPECT_EQ(s.is_enabled(command), want) << c.what << ", command " << command;
    }
    // Remove is enabled for any non-empty selection; the empty one checked at the end disables it.
    EXPECT_TRUE(s.is_enabled(kCmdRemove)) << c.what;
  }
  // stopped and running both have priority 1, so that radio item is checked; with forced at 2 the
  // priorities differ and none is.
  EXPECT_EQ(row_menu_state({&stopped, &running}).checked_priority(), 1);
  EXPECT_EQ(row_menu_state({&stopped, &forced}).checked_priority(), -1);
  EXPECT_FALSE(row_menu_state({}).is_enabled(kCmdRemove));
}

}  // namespace
}  // namespace ke
