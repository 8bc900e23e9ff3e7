/*
 * Checks what happens when a torrent finishes, from the completion settings to the files on disk.
 * `on_torrent_complete` returns a bitmask that says whether a data move was queued and whether the
 * stored .torrent was moved. `completion_destination` works out the target folder without queuing
 * anything. SetUp resets the disk queue, makes disk sleeps return at once, and hooks the log and
 * the resume-data save into globals. The queued move only runs when a test calls `run_disk`, so
 * each test checks the torrent's state once before the move and again after it.
 */
#include "session/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logger.h"
#include "platform/fs.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"
#include "storage/housekeeping.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// Every log line echoed during a test; cleared in SetUp so the tests can check exact counts and
// prefixes.
std::vector<std::u16string> g_log;
// Counts the save_resume_data calls: one when completion acts, none when no setting is in force.
int g_resume_saves = 0;

class CompletionTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    g_log.clear();
    g_resume_saves = 0;
    // The tests check `queued_general` right after one completion, so the queue must start empty.
    disk_reset_for_test();
    DiskLinks links;
    links.sleep_ms = [](uint32_t) {};
    disk_set_links(links);
    TorrentLinks tl;
    log_set_echo([](std::u16string_view line) { g_log.emplace_back(line); });
    tl.save_resume_data = [] { ++g_resume_saves; };
    set_torrent_links(tl);
    housekeeping_init();
  }
  // Puts back default links and drops the echo, so no later test calls lambdas that write into
  // these globals.
  void TearDown() override {
    disk_reset_for_test();
    disk_set_links(DiskLinks());
    set_torrent_links(TorrentLinks());
    set_housekeeping_links(HousekeepingLinks());
    log_set_echo(nullptr);
  }

  // A multi-file torrent "Album" with its data in tmp/<save>/Album.
  void make_album(const std::string& save) {
    // The file sizes match the bytes written below ("one" is 3 bytes, "two!" is 4), so the files
    // are found complete under tmp/<save>/Album.
    FileStorage& st = *t.storage;
    add_file(st, u"01.flac", 3);
    add_file(st, u"cd2/02.flac", 4);
    set_directory_name(st, u"Album");
    set_piece_length(st, 16384);
    tmp.write(save + "/Album/01.flac", "one");
    tmp.write(save + "/Album/cd2/02.flac", "two!");
    // Called after the data is written: the save path becomes the base path only where the files
    // are actually found, as the shared-folder test shows.
    set_save_path(st, tmp.wfile(save));
  }

  // Runs the queued move job and its completion.
  void run_disk() {
    (void)disk_run_once();
    (void)disk_collect();
  }

  // `s` is value-initialized, so every completion flag is off unless a test sets it; the tail of
  // the restricting-folder test relies on this.
  Torrent t;
  Settings s{};
};

TEST_F(CompletionTest, AlbumWithLabelMovesIntoLabelFolderAndTorrentFileFollows) {
  make_album("Down");
  tmp.write("torrents/stored.torrent", "d4:infoe");
  t.torrent_file = tmp.wfile("torrents/stored.torrent");
  s.dir_completed_download_flag = 1;
  s.dir_completed_download = tmp.wfile("Done");
  s.dir_add_label = 1;
  s.dir_completed_torrents_flag = 1;
  s.dir_completed_torrents = tmp.wfile("finished");
  t.label = u"Music";
  // Only the torrents folder is created here; the move job itself creates Done/Music/Album.
  ASSERT_EQ(fs_mkdir(tmp.wfile("finished")), 0);

  // Both bits are set: the data move is queued and the .torrent has already been moved
  // synchronously.
  EXPECT_EQ(on_torrent_complete(t, s), kCompletionMoveQueued | kCompletionTorrentMoved);
  EXPECT_EQ(on_torrent_complete(t, s), 0);  // once per torrent
  EXPECT_EQ(disk_state().queued_general, 1u);
  EXPECT_EQ(g_resume_saves, 1);
  // The stored .torrent is renamed after the directory name ("Album") and keeps its bytes.
  EXPECT_EQ(t.torrent_file, tmp.wfile("finished/Album.torrent"));
  EXPECT_EQ(tmp.read("finished/Album.torrent"), "d4:infoe");

  run_disk();
  // Destination = completed folder + label + directory name: Done/Music/Album.
  EXPECT_EQ(t.storage->base_path, tmp.wfile("Done/Music/Album"));
  EXPECT_EQ(tmp.read("Done/Music/Album/cd2/02.flac"), "two!");
  EXPECT_FALSE(tmp.exists("Down/Album"));
  ASSERT_EQ(g_log.size(), 1u);
  // A successful move leaves exactly one log line, the "Moving files from" notice.
  EXPECT_EQ(g_log[0].rfind(u"Moving files from '", 0), 0u);
}

TEST_F(CompletionTest, OnlyTheTorrentsFilesLeaveASharedSaveFolder) {
  // The album's files lie directly in Down, beside the user's own file and another
  // torrent's folder; Down becomes the base path because the files are found there.
  tmp.write("Down/01.flac", "one");
  tmp.write("Down/cd2/02.flac", "two!");
  tmp.write("Down/notes.txt", "mine");
  tmp.write("Down/Other/x.bin", "other");
  FileStorage& st = *t.storage;
  add_file(st, u"01.flac", 3);
  add_file(st, u"cd2/02.flac", 4);
  set_directory_name(st, u"Album");
  set_piece_length(st, 16384);
  set_save_path(st, tmp.wfile("Down"));
  // The base path here is Down itself, not Down/Album, because the files are found directly in
  // Down.
  ASSERT_EQ(st.base_path, tmp.wfile("Down"));
  s.dir_completed_download_flag = 1;
  s.dir_completed_download = tmp.wfile("Done");

  // Only the move bit is set, because no completed-torrents folder is configured.
  EXPECT_EQ(on_torrent_complete(t, s), kCompletionMoveQueued);
  run_disk();
  EXPECT_EQ(st.base_path, tmp.wfile("Done/Album"));
  EXPECT_EQ(tmp.read("Done/Album/01.flac"), "one");
  EXPECT_EQ(tmp.read("Done/Album/cd2/02.flac"), "two!");
  // Only the torrent's own files move: the unrelated file and the other torrent's folder stay in
  // Down, and the emptied cd2 folder is removed.
  EXPECT_FALSE(tmp.exists("Done/Album/notes.txt"));
  EXPECT_FALSE(tmp.exists("Done/Album/Other"));
  EXPECT_EQ(tmp.read("Down/notes.txt"), "mine");
  EXPECT_EQ(tmp.read("Down/Other/x.bin"), "other");
  EXPECT_FALSE(tmp.exists("Down/01.flac"));
  EXPECT_FALSE(tmp.exists("Down/cd2"));
}

TEST_F(CompletionTest, RestrictingFolderDecidesWhetherDataMoves) {
  struct Case {
    const char* saved_in;
    bool move_if_defdir;
    const char16_t* label;
    bool add_label;
    const char* dest;  // relative to tmp, "" when the data stays
  };
  // Active folder is Down. Row 2 stays put because Downloads is not inside Down. Row 3 moves
  // because the restriction is off. Row 4 is inside Down but skips the label. Row 5 has an empty
  // label, so no label folder is added.
  const Case cases[] = {
      {"Down", true, u"", false, "Done/Album"},
      {"Downloads", true, u"", false, ""},  // "Down" is a prefix of the text, not the folder
      {"Downloads", false, u"", false, "Done/Album"},
      {"Down/sub", true, u"Music", false, "Done/Album"},  // label not wanted
      {"Down", true, u"", true, "Done/Album"},            // no label to add
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved_in);
    Torrent one;
    one.label = c.label;
    add_file(*one.storage, u"x", 1);
    add_file(*one.storage, u"y", 1);
    set_directory_name(*one.storage, u"Album");
    set_piece_length(*one.storage, 16384);
    set_save_path(*one.storage, tmp.wfile(c.saved_in));
    Settings cs{};
    cs.dir_completed_download_flag = 1;
    cs.dir_completed_download = tmp.wfile("Done");
    cs.move_if_defdir = c.move_if_defdir;
    cs.dir_active_download = tmp.wfile("Down");
    cs.dir_add_label = c.add_label;
    // Only computes the target; nothing is queued, so the loop needs no disk run.
    const std::u16string dest = completion_destination(one, cs);
    // An empty `dest` string in the table stands for an empty destination.
    EXPECT_EQ(dest, *c.dest ? tmp.wfile(c.dest) : u"");
  }

  // Nothing in force: nothing happens and nothing is saved.
  make_album("Down");
  // With all flags off nothing is returned, queued or saved.
  EXPECT_EQ(on_torrent_complete(t, s), 0);
  EXPECT_EQ(disk_state().queued_general, 0u);
  EXPECT_EQ(g_resume_saves, 0);
}

TEST_F(CompletionTest, SingleFileGoesStraightIntoTheCompletedFolder) {
  FileStorage& st = *t.storage;
  add_file(st, u"talk.mp4", 5);
  set_single_name(st);
  set_piece_length(st, 16384);
  tmp.write("Down/talk.mp4", "video");
  set_save_path(st, tmp.wfile("Down"));
  s.dir_completed_download_flag = 1;
  s.dir_completed_download = tmp.wfile("Done");
  s.dir_add_label = 1;
  t.label = u"Talks";
  EXPECT_EQ(on_torrent_complete(t, s), kCompletionMoveQueued);
  run_disk();
  // A single-file torrent gets no name folder: the file lands in Done/Talks directly.
  EXPECT_EQ(tmp.read("Done/Talks/talk.mp4"), "video");
  // Down is the save folder, not a folder of the torrent's, so it is not removed.
  EXPECT_TRUE(tmp.exists("Down"));
  // Unlike the album move, this move leaves no log line.
  EXPECT_TRUE(g_log.empty());
}

TEST_F(CompletionTest, FailedMoveIsLoggedAndDataStays) {
  make_album("Down");
  // The destination Done/Album already exists and is not empty, which makes the move fail.
  tmp.write("Done/Album/someone-elses", "x");  // a non-empty folder in the way
  s.dir_completed_download_flag = 1;
  s.dir_completed_download = tmp.wfile("Done");
  // The stored .torrent has gone missing: it is not recorded as moved.
  t.torrent_file = tmp.wfile("gone.torrent");
  s.dir_completed_torrents_flag = 1;
  s.dir_completed_torrents = tmp.wpath();
  // Only the move bit is set; the missing .torrent is not moved, and its recorded path stays
  // unchanged.
  EXPECT_EQ(on_torrent_complete(t, s), kCompletionMoveQueued);
  EXPECT_EQ(t.torrent_file, tmp.wfile("gone.torrent"));
  run_disk();
  // After the failure the base path still points at the original folder.
  EXPECT_EQ(t.storage->base_path, tmp.wfile("Down/Album"));
  EXPECT_EQ(tmp.read("Down/Album/01.flac"), "one");
  // The second line carries the failure, with a reason after the "Unable to move" prefix (checked
  // as non-empty below).
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[1].rfind(u"Album: Unable to move: ", 0), 0u);
  EXPECT_GT(g_log[1].size(), std::u16string(u"Album: Unable to move: ").size());
}

}  // namespace
}  // namespace ke
