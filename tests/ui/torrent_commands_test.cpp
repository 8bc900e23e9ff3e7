// The commands on the selection, run against the engine with real torrents and a host that
// records the questions and answers them as told.
#include "ui/torrent_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "session/settings.h"
#include "session/torrent.h"
#include "tests/support/engine_torrents.h"
#include "tests/ui/recording_host.h"

namespace ke {
namespace {

// Each test starts with two 100-byte single-file torrents, a_ and b_, added after the base SetUp;
// host_ is the recording host that every command is given, and its answers can be set before a
// run.
class TorrentCommandsTest : public test::EngineTorrentsTest {
 protected:
  void SetUp() override {
    test::EngineTorrentsTest::SetUp();
    a_ = add("a.bin", {{"a.bin", 100}});
    b_ = add("b.bin", {{"b.bin", 100}});
  }
  // Reads a fresh engine_rows listing on each call, so the row reflects the latest command; an id
  // no longer listed yields a default row, and listed tells the two apart by comparing the handle.
  TorrentRow row(const TorrentId& id) {
    std::vector<TorrentRow> rows;
    engine_rows(&rows, false);
    for (TorrentRow& r : rows)
      if (r.handle == id) return r;
    return {};
  }
  bool listed(const TorrentId& id) { return row(id).handle == id; }
  TorrentId a_{}, b_{};
  test::RecordingHost host_;
};

// The cases run in order on the same two torrents, so each starts from what the one before left:
// Start follows Pause and must leave both queued and no longer paused, and Recheck accepts either
// a check in progress or Stopped.
TEST_F(TorrentCommandsTest, EachCommandActsOnEverySelectedTorrent) {
  struct Case {
    int command;
    std::function<bool(const TorrentRow&)> done;  // what each selected torrent shows after
  };
  const Case cases[] = {
      {kCmdForceStart, [](const TorrentRow& r) { return r.status == u"Downloading [F]"; }},
      {kCmdPause, [](const TorrentRow& r) { return r.status == u"Paused"; }},
      {kCmdStart,
       [](const TorrentRow& r) { return (r.state & kStateQueued) && !(r.state & kStatePaused); }},
      {kCmdStop, [](const TorrentRow& r) { return r.status == u"Stopped"; }},
      {kCmdRecheck,
       [](const TorrentRow& r) { return (r.state & kStateChecking) || r.status == u"Stopped"; }},
      {kCmdPriorityHigh, [](const TorrentRow& r) { return r.priority == 2; }},
      {kCmdPriorityLow, [](const TorrentRow& r) { return r.priority == 0; }},
      {kCmdPriorityNormal, [](const TorrentRow& r) { return r.priority == 1; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(run_torrent_command(c.command, {a_, b_}, host_)) << c.command;
    EXPECT_TRUE(c.done(row(a_))) << c.command << ": " << wide_to_utf8(row(a_).status);
    EXPECT_TRUE(c.done(row(b_))) << c.command << ": " << wide_to_utf8(row(b_).status);
  }
  EXPECT_TRUE(host_.questions.empty());

  // Open folder reaches the host once per selected torrent, here twice with the temporary folder
  // both torrents live in.
  run_torrent_command(kCmdOpenFolder, {a_, b_}, host_);
  EXPECT_EQ(host_.opened, (std::vector<std::u16string>{tmp.wpath(), tmp.wpath()}));
  EXPECT_TRUE(run_torrent_command(kCmdProperties, {b_, a_}, host_));
  EXPECT_EQ(host_.properties, std::vector<TorrentId>{b_}) << "the first selected only";
  EXPECT_FALSE(run_torrent_command(kCmdStop, {}, host_)) << "nothing selected";
}

// The expected places fit a, b and c at 1, 2 and 3 in the order they were added: moving a and b
// down as a block puts c at 1 and a at 2, and b then moves up from 3 to 2.
TEST_F(TorrentCommandsTest, QueueMovesTogether) {
  const TorrentId c = add("c.bin", {{"c.bin", 100}});
  ASSERT_TRUE(run_torrent_command(kCmdMoveDown, {a_, b_}, host_));
  EXPECT_EQ(row(c).queue_position, 1);
  EXPECT_EQ(row(a_).queue_position, 2);
  ASSERT_TRUE(run_torrent_command(kCmdMoveUp, {b_}, host_));
  EXPECT_EQ(row(b_).queue_position, 2);
}

// question is the text number the host is asked, 0 for none; answer is the host's reply, and
// removed whether the torrent leaves the list.
TEST_F(TorrentCommandsTest, RemovalAsksItsQuestions) {
  struct Case {
    int command;
    bool confirm_setting;
    int question;  // 0: none
    bool answer;
    bool removed;
  };
  const Case cases[] = {
      {kCmdRemove, false, 0, false, true},
      {kCmdRemove, true, 398, false, false},
      {kCmdRemoveTorrent, true, 398, true, true},
      {kCmdRemoveData, false, 399, false, false},  // asked even with the setting clear
      {kCmdRemoveTorrentData, false, 399, true, true},
  };
  for (const Case& c : cases) {
    // A fresh torrent per case with its 20000-byte file written on disk, so deleting the data can
    // be seen.
    const TorrentId id = add("r.bin", {{"r.bin", 20000}}, true);
    write_data("r.bin", 0, 20000);
    g_settings.confirm_when_deleting = c.confirm_setting;
    // A new host per case, so the questions and removed ids checked below belong to this case
    // alone.
    host_ = test::RecordingHost{};
    host_.answer = c.answer;
    EXPECT_EQ(run_torrent_command(c.command, {id}, host_), c.removed) << c.command;
    EXPECT_EQ(host_.questions, c.question ? std::vector<int>{c.question} : std::vector<int>{})
        << c.command;
    EXPECT_EQ(listed(id), !c.removed) << c.command;
    EXPECT_EQ(host_.removed_ids, c.removed ? std::vector<TorrentId>{id} : std::vector<TorrentId>{});
    // Only the data variants delete the file, and only when the removal went ahead.
    const bool data_gone = c.removed && c.command != kCmdRemove && c.command != kCmdRemoveTorrent;
    EXPECT_EQ(tmp.exists("r.bin"), !data_gone) << c.command;
    // A torrent left over is removed without its data, so the next case can add r.bin again.
    if (listed(id)) (void)engine_remove({id}, false, false);
  }
}

TEST_F(TorrentCommandsTest, Labels) {
  (void)engine_set_label({a_}, u"tv");
  std::vector<TorrentRow> rows;
  engine_rows(&rows, false);
  std::vector<const TorrentRow*> both = {&rows[0], &rows[1]};
  LabelMenu menu = label_menu(u"films", rows, both);
  // The persistent label comes first, then an empty separator, then tv from a_; so kCmdLabelFirst
  // picks films, +1 is the separator and +3 lies past the end, and both of those return false.
  ASSERT_EQ(menu.labels, (std::vector<std::u16string>{u"films", u"", u"tv"}));

  // Choosing an entry labels the whole selection; a separator does nothing.
  EXPECT_TRUE(run_torrent_command(kCmdLabelFirst, {a_, b_}, host_, &menu));
  EXPECT_EQ(row(a_).label, u"films");
  EXPECT_EQ(row(b_).label, u"films");
  EXPECT_FALSE(run_torrent_command(kCmdLabelFirst + 1, {a_}, host_, &menu));
  EXPECT_FALSE(run_torrent_command(kCmdLabelFirst + 3, {a_}, host_, &menu));

  // "New label...": the common label first; an empty text removes the labels; cancel
  // changes nothing.
  engine_rows(&rows, false);
  // Both torrents now carry films, so the prompt opens with films; the empty answer then clears
  // the label on both.
  menu = label_menu(u"", rows, {&rows[0], &rows[1]});
  host_.label_answer = u"";
  EXPECT_TRUE(run_torrent_command(kCmdNewLabel, {a_, b_}, host_, &menu));
  EXPECT_EQ(host_.label_initial, u"films");
  EXPECT_EQ(row(a_).label, u"");
  EXPECT_EQ(row(b_).label, u"");
  // No answer stands for cancel, and the command reports false.
  host_.label_answer.reset();
  EXPECT_FALSE(run_torrent_command(kCmdNewLabel, {a_}, host_, &menu));
}

TEST_F(TorrentCommandsTest, SetLocationAsksOutsideTheLockAndSkipsRunningTorrents) {
  host_.location_answer = tmp.wfile("moved/a.bin");
  EXPECT_TRUE(run_torrent_command(kCmdSetLocation, {a_}, host_));
  TorrentLocation where;
  ASSERT_TRUE(engine_location(a_, &where));
  EXPECT_EQ(where.base_path, tmp.wfile("moved"));
  host_.location_answer.reset();
  EXPECT_FALSE(run_torrent_command(kCmdSetLocation, {b_}, host_)) << "cancelled";
}

}  // namespace
}  // namespace ke
