/*
 * Tests how resume data is saved and loaded. The ResumeTest fixture writes real .torrent files,
 * bencoded from the fixture's content with one SHA-1 per piece, into a configuration folder under
 * the temporary directory. It loads them with the save path set to that directory and feeds blocks
 * in as if they had been requested. Each test either builds an entry with build_resume_entry,
 * edits it and applies it to a fresh torrent, or runs a full save_resume then load_resume cycle
 * after clearing the torrent list. It then checks restored fields, run state, whether verified
 * data is trusted, recovery from a damaged file, key order and how failures are reported. Every
 * save and load goes through the settings folder that SetUp points at tmp/cfg/.
 */
#include "session/resume_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "net/bandwidth.h"
#include "platform/fs.h"
#include "session/metainfo.h"
#include "session/peer_record.h"
#include "tests/session/torrent_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

using test::FileSpec;
using test::kPiece;

// Seconds on the fake clock when each test begins. A torrent added before the clock moves keeps
// this as its added_on through a save and load.
constexpr int64_t kStart = 1700000000;
constexpr int64_t kOldTime = 1600000000;  // data files' modification time before a save

// Fixture state runs one way. The clock member exists before SetUp runs, SetUp fixes `now` and the
// settings folder, and each test then writes .torrent files into that folder under a counter.
class ResumeTest : public test::TorrentTest {
 public:
  void SetUp() override {
    TorrentTest::SetUp();
    // Takes `now` from the fake clock so time-dependent fields start at kStart.
    refresh_now();
    // The trailing slash matters because later code builds paths by appending names such as
    // "z.torrent" to settings_dir().
    set_settings_dir(tmp.wpath() + u"/cfg/");
    ASSERT_TRUE(create_directories(settings_dir()));
    // Clears any question hook so no save in this test asks the user unless the test installs a
    // hook itself.
    set_resume_question_hook(nullptr);
  }
  void TearDown() override {
    set_resume_question_hook(nullptr);
    // Restores the state-file hooks that DamagedFileFallsBackToThePreviousCopy replaces, so later
    // tests see the defaults.
    set_state_file_hooks({});
    TorrentTest::TearDown();
  }

  // Writes a .torrent of the fixture's content into the configuration folder: trackers
  // {a} and {b, c}; a folder "T" when there are several files.
  std::u16string write_torrent(const std::vector<FileSpec>& files, uint32_t piece_length,
                               bool is_private = false) {
    // Top-level metainfo dictionary. The announce key repeats the first tier's URL.
    BencValue top;
    benc_make_dict(&top);
    benc_set_string(dict_set(&top, "announce"), "http://a.test/announce");
    BencValue* tiers = dict_set(&top, "announce-list");
    benc_make_list(tiers);
    // Two tiers: the first with one URL, the second with two, so tests can check both tier count
    // and URLs within a tier.
    for (std::vector<const char*> tier : {std::vector<const char*>{"http://a.test/announce"},
                                          {"http://b.test/announce", "http://c.test/announce"}}) {
      BencValue* item = list_append(tiers);
      benc_make_list(item);
      for (const char* url : tier) benc_set_cstring(list_append(item), url);
    }
    BencValue* info = dict_set(&top, "info");
    benc_make_dict(info);
    uint64_t total = 0;
    // One file gives a single-file layout with "name" and "length". Otherwise files go under
    // "files" with one-element paths inside folder "T".
    if (files.size() == 1) {
      benc_set_string(dict_set(info, "name"), files[0].name);
      benc_set_int(dict_set(info, "length"), int64_t(files[0].size));
      total = files[0].size;
    } else {
      benc_set_cstring(dict_set(info, "name"), "T");
      BencValue* list = dict_set(info, "files");
      benc_make_list(list);
      for (const FileSpec& f : files) {
        BencValue* file = list_append(list);
        benc_make_dict(file);
        benc_set_int(dict_set(file, "length"), int64_t(f.size));
        BencValue* path = dict_set(file, "path");
        benc_make_list(path);
        benc_set_string(list_append(path), f.name);
        total += f.size;
      }
    }
    benc_set_int(dict_set(info, "piece length"), piece_length);
    std::string hashes;
    // One digest per piece, the last one over the remainder. For kFiles (200 000 bytes) with 32
    // 768-byte pieces that gives 7 digests, the last over 3 392 bytes.
    for (uint64_t off = 0; off < total; off += piece_length) {
      const std::string data = content(off, size_t(std::min<uint64_t>(piece_length, total - off)));
      uint8_t digest[kSha1Size];
      sha1_digest(data.data(), data.size(), digest);
      hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
    }
    benc_set_string(dict_set(info, "pieces"), hashes);
    if (is_private) benc_set_int(dict_set(info, "private"), 1);
    // The counter gives each written .torrent a new name (1.torrent, 2.torrent, ...).
    // MissingTorrentFileAndDuplicatesAreDropped relies on the second add being 2.torrent.
    const std::string name = "cfg/" + std::to_string(++torrent_files_) + ".torrent";
    tmp.write(name, bencode(top));
    return tmp.wfile(name);
  }

  // Loads a .torrent the way an add does, saved into the temporary folder.
  std::unique_ptr<Torrent> load(const std::u16string& torrent_file) {
    // A failed load leaves a null pointer. The EXPECT records the failure and the save path is set
    // only on success.
    std::unique_ptr<Torrent> t = load_torrent_file(torrent_file);
    EXPECT_TRUE(t);
    // Data files then live directly in the temporary folder, where tmp.read and disk_name find
    // them.
    if (t) set_save_path(*t->storage, tmp.wpath());
    return t;
  }
  Torrent* add(const std::vector<FileSpec>& files, uint32_t piece_length) {
    return add_to_list(load(write_torrent(files, piece_length)), false);
  }

  // Block `block` of `piece` arrives as a requested block; its write is queued.
  static void receive_block(Torrent& t, uint32_t piece, uint32_t block) {
    // Reuses the piece's partial record if one exists, so several blocks of one piece share it.
    PartialPiece* pp = find_partial(t, piece);
    if (!pp) pp = start_partial(t, piece);
    // Marking the block requested and taking it off the unrequested count makes it look like a
    // block this client asked for. The write is only queued; run_disk carries it out.
    pp->block_state[block] |= kBlockRequested;
    --pp->unrequested;
    ASSERT_TRUE(block_received(t, piece, block, block_data(t, piece, block), nullptr));
  }

  // Gives every data file of the torrent an old modification time, as data written
  // before the save would have.
  static void age_files(const Torrent& t) {
    // A save compares files against the times it records, so tests age the data first to be able
    // to change the time afterwards (kOldTime + 1) and see the effect.
    for (const FileEntry& f : t.storage->files)
      (void)fs_set_mtime(join_path(t.storage->base_path, f.path), kOldTime);
  }

  // A fresh listed copy of a torrent file without resume data applied, for entry tests.
  std::unique_ptr<Torrent> fresh(const Torrent& like) { return load(like.torrent_file); }

  // Builds the entry a save would store for one torrent. at_exit chooses between the exit-time and
  // the periodic form.
  static BencValue entry_of(const Torrent& t, bool at_exit) {
    BencValue e;
    build_resume_entry(t, at_exit, &e);
    return e;
  }

  static std::u16string resume_path() { return settings_path(kResumeFileName); }

  // Starts at kStart; advance_seconds plus refresh_now moves `now`.
  test::FakeClock clock_{kStart};
  // Only its address is used, as a non-null connection pointer in peer records. Tests clear those
  // pointers before the torrents go.
  int connected_marker_ = 0;  // stands for a connection in known-peer records
  int torrent_files_ = 0;
};

// Three files, pieces of two blocks: 7 pieces, the last one short.
const std::vector<FileSpec> kFiles = {{"a", 40000}, {"b", 100000}, {"c", 60000}};
// Pieces of two 16 384-byte blocks each.
constexpr uint32_t kTwoBlocks = 2 * kPiece;

// An entry holding only info, path and added_on: every other field must take its default, and the
// seeding goals come from the global settings.
TEST_F(ResumeTest, EveryKeyHasItsDefault) {
  g_settings.seed_time = 7200;
  g_settings.seed_ratio = 2500;
  std::unique_ptr<Torrent> t = load(write_torrent(kFiles, kTwoBlocks, /*private*/ true));
  // Moves `now` 50 seconds past kStart so a kept load time can be told apart from the clock's
  // start.
  clock_.advance_seconds(50);
  refresh_now();
  BencValue e;
  benc_make_dict(&e);
  // The entry is used only when its 20-byte info matches the torrent's info-hash.
  benc_set_bytes(dict_set(&e, "info"), t->info_hash.data(), 20);
  benc_set_wstring(dict_set(&e, "path"), (tmp.wpath() + u"/elsewhere").c_str());
  benc_set_int(dict_set(&e, "added_on"), 0);  // a stored 0 keeps the time of loading
  // Stands in for the time set when the torrent was loaded, which the stored 0 must not replace.
  t->added_on = uint32_t(now);

  // No "started" key gives the stopped run state.
  EXPECT_EQ(apply_resume_entry(*t, e), kResumeStopped);
  EXPECT_EQ(t->storage->base_path, tmp.wpath() + u"/elsewhere");
  EXPECT_EQ(t->uploaded, 0u);
  EXPECT_EQ(t->downloaded, 0u);
  EXPECT_EQ(t->tracker_mode, 0);
  EXPECT_EQ(t->priority, 1);
  // A torrent may have no bandwidth group; that counts as no limits.
  EXPECT_EQ(t->bw_group ? t->bw_group->up_limit + t->bw_group->down_limit : 0u, 0u);
  EXPECT_EQ(t->runtime, 0u);
  EXPECT_EQ(t->seedtime, 0u);
  EXPECT_EQ(t->ulslots, 0u);
  EXPECT_EQ(t->queue_order, -1);
  EXPECT_EQ(t->options, kOptionDht | kOptionPrivate);  // the metainfo's private bit stays
  EXPECT_EQ(t->flags & (kFlagCompletionHandled | kFlagSuperSeeding | kFlagOwnGoals), 0);
  EXPECT_EQ(t->wanted_seedtime, 7200u);
  EXPECT_EQ(t->wanted_ratio, 2500u);
  EXPECT_EQ(t->added_on, uint32_t(now));
  EXPECT_TRUE(t->label.empty());
  EXPECT_EQ(t->block_size, kDefaultBlockSize);
  EXPECT_EQ(t->num_have, 0u);
  EXPECT_TRUE(t->partials.empty());
  EXPECT_FALSE(uses_compact(*t->storage));
  EXPECT_EQ(t->state & kStateChecked, 0);
  ASSERT_EQ(t->trackers.size(), 2u);  // the metainfo's tiers
  EXPECT_EQ(t->trackers[1]->urls.size(), 2u);
  EXPECT_TRUE(t->peers.empty());
  for (const FileEntry& f : t->storage->files) EXPECT_EQ(f.priority, kPriorityNormal);
  expect_consistent(*t);
}

// Each case spoils an otherwise complete entry. The whole entry must then be ignored, even its
// "started" value of forced, and the torrent stays stopped with metainfo defaults.
TEST_F(ResumeTest, EntryWithoutMatchingInfoOrPathKeepsMetainfoDefaults) {
  std::unique_ptr<Torrent> source = load(write_torrent(kFiles, kTwoBlocks));
  source->uploaded = 99;
  source->label = u"L";
  BencValue good = entry_of(*source, true);
  // Each case names what is wrong and edits the decoded entry to make it so.
  struct Case {
    const char* what;
    void (*spoil)(BencValue* e);
  } cases[] = {
      {"another info-hash",
       [](BencValue* e) { benc_set_string(dict_set(e, "info"), std::string(20, 'x')); }},
      {"info of 19 bytes",
       [](BencValue* e) { benc_set_string(dict_set(e, "info"), std::string(19, 'x')); }},
      {"no path", [](BencValue* e) { benc_set_int(dict_set(e, "path"), 5); }},
  };
  // Each case starts from a fresh decode of the good entry, so one case's spoiling never carries
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BencValue e;
    ASSERT_TRUE(bdecode_all(bencode(good).data(), bencode(good).size(), &e));
    c.spoil(&e);
    benc_set_int(dict_set(&e, "started"), kResumeForced);
    std::unique_ptr<Torrent> t = fresh(*source);
    // Cleared so the test can see the rejected entry still leads to a save location.
    t->storage->base_path.clear();
    EXPECT_EQ(apply_resume_entry(*t, e), kResumeStopped);
    EXPECT_EQ(t->uploaded, 0u);
    EXPECT_TRUE(t->label.empty());
    // It still gets a save location, never the working directory.
    EXPECT_FALSE(t->storage->base_path.empty());
  }
}

// Full round trip: pieces 0, 1 and 4 verified, piece 2 with one written block, and every saved
// field set to a value other than its default.
TEST_F(ResumeTest, SaveAndLoadResumeWithoutDownloadingVerifiedPiecesAgain) {
  Torrent* t = add(kFiles, kTwoBlocks);
  ASSERT_EQ(t->num_pieces, 7u);
  deliver_piece(*t, 0);
  deliver_piece(*t, 1);
  deliver_piece(*t, 4);
  // Only block 0 of piece 2 arrives, so piece 2 stays partial and must come back as a partial.
  receive_block(*t, 2, 0);
  run_disk();
  ASSERT_EQ(t->num_have, 3u);
  // Aging after the writes lets the exit-time save record data that the next load trusts.
  age_files(*t);

  t->uploaded = 123456789012;
  t->downloaded = 98765;
  t->runtime = 3600;
  t->seedtime = 60;
  t->ulslots = 4;
  t->queue_order = 3;
  t->tracker_mode = 1;
  t->priority = 2;
  t->label = u"Série";
  t->bw_group->up_limit = 20480;
  t->bw_group->down_limit = 51200;
  t->wanted_ratio = 3000;
  t->wanted_seedtime = 600;
  t->flags |= kFlagOwnGoals | kFlagSuperSeeding;
  t->options = 0;  // DHT off for this torrent
  set_file_priority(*t->storage, 2, 3);
  // Replaces the metainfo's tiers: x and y share a first tier and z gets a second, as the restored
  // trackers show.
  release_all_tiers(t->trackers);
  TrackerTier* tier = add_tracker_url(*t, u"http://x.test/announce", nullptr);
  add_tracker_url(*t, u"http://y.test/announce", tier);
  add_tracker_url(*t, u"http://z.test/announce", nullptr);
  // Known peers: recent; old but connected; stale; port not known.
  PeerConnection* const connected = reinterpret_cast<PeerConnection*>(&connected_marker_);
  // Only the recent peer and the old but connected one are saved. The stale one and the one with
  // port -1 are dropped, as the two restored peers show.
  const struct {
    uint32_t ip;
    int port;
    int64_t age;
    bool connected;
  } peers[] = {{0x01020304, 6881, 100, false},
               {0x05060708, 6882, 5000, true},
               {0x090A0B0C, 6883, 5000, false},
               {0x0D0E0F10, -1, 0, true}};
  for (const auto& p : peers) {
    PeerRecord* r = add_peer(*t, nullptr, {}, p.ip, p.port);
    r->last_seen = now - p.age;
    if (p.connected) r->conn = connected;
  }
  // The torrent is queued, not running, and the load must bring it back queued.
  start(*t);  // queued
  const uint64_t done = t->done_bytes;
  ASSERT_TRUE(save_resume(/*at_exit*/ true));
  // Clears the marker pointers before the torrents are destroyed.
  for (PeerRecord* p : t->peers) p->conn = nullptr;  // no real connection to close

  // Dropping every torrent means everything checked below comes from the resume file.
  torrents.clear();
  // Moving the clock after the save shows that restored peers get a last_seen relative to the load
  // time.
  clock_.advance_seconds(100);
  refresh_now();
  ASSERT_TRUE(load_resume());
  ASSERT_EQ(torrents.size(), 1u);
  Torrent& r = *torrents[0];
  // Verified pieces are trusted: checked, queued, nothing to check or fetch again.
  EXPECT_EQ(r.state & (kStateChecked | kStateChecking | kStateQueued),
            kStateChecked | kStateQueued);
  EXPECT_EQ(r.num_have, 3u);
  for (uint32_t i : {0u, 1u, 4u}) {
    EXPECT_TRUE(bit_test(r.have, i));
    EXPECT_FALSE(bit_test(r.wanted, i));
  }
  EXPECT_EQ(r.done_bytes, done);
  PartialPiece* restored = find_partial(r, 2);
  ASSERT_NE(restored, nullptr);
  // The restored block carries all three bits; unwritten counts the one block still missing.
  EXPECT_EQ(restored->block_state[0], kBlockRequested | kBlockReceived | kBlockWritten);
  EXPECT_EQ(restored->unwritten, 1u);

  EXPECT_EQ(r.uploaded, 123456789012u);
  EXPECT_EQ(r.downloaded, 98765u);
  EXPECT_EQ(r.runtime, 3600u);
  EXPECT_EQ(r.seedtime, 60u);
  EXPECT_EQ(r.ulslots, 4u);
  EXPECT_EQ(r.queue_order, 3);
  EXPECT_EQ(r.tracker_mode, 1);
  EXPECT_EQ(r.priority, 2);
  EXPECT_EQ(r.label, u"Série");
  EXPECT_EQ(r.bw_group->up_limit, 20480u);
  EXPECT_EQ(r.bw_group->down_limit, 51200u);
  EXPECT_EQ(r.wanted_ratio, 3000u);
  EXPECT_EQ(r.wanted_seedtime, 600u);
  EXPECT_EQ(r.flags & (kFlagOwnGoals | kFlagSuperSeeding), kFlagOwnGoals | kFlagSuperSeeding);
  EXPECT_EQ(r.options, 0);
  EXPECT_EQ(r.storage->files[2].priority, kPriorityHigh);
  // Equal to kStart because the torrent was added before the clock was advanced.
  EXPECT_EQ(r.added_on, uint32_t(kStart));
  ASSERT_EQ(r.trackers.size(), 2u);
  EXPECT_EQ(r.trackers[0]->urls,
            (std::vector<std::u16string>{u"http://x.test/announce", u"http://y.test/announce"}));
  EXPECT_EQ(r.trackers[1]->urls, std::vector<std::u16string>{u"http://z.test/announce"});
  ASSERT_EQ(r.peers.size(), 2u);
  EXPECT_EQ(r.peers[0]->ip, 0x01020304u);
  EXPECT_EQ(r.peers[0]->port, 6881);
  // A restored peer's last_seen is set from kResumePeerAge at load, not taken from the saved age.
  EXPECT_EQ(r.peers[0]->last_seen, now - kResumePeerAge);
  EXPECT_TRUE(r.peers[0]->resumed);
  EXPECT_EQ(r.peers[1]->ip, 0x05060708u);
  expect_consistent(r);

  // The restored block is used as it lies on disk: one more block completes the piece.
  receive_block(r, 2, 1);
  // Completes piece 2 from the restored block on disk plus the new one. No hash failure shows the
  // restored block was used as it lies.
  run_disk();
  EXPECT_TRUE(bit_test(r.have, 2));
  EXPECT_EQ(r.hashfails, 0u);
  expect_consistent(r);
}

// Each case sets a run state, saves at exit, reloads and compares only the running and queued
// bits.
TEST_F(ResumeTest, RunStateComesBackAsSaved) {
  struct Case {
    const char* what;
    void (*op)(Torrent&);
    uint8_t after_load;  // run-state bits after loading
  } cases[] = {
      {"stopped stays stopped", [](Torrent&) {}, 0},
      {"queued is started under the queue", &ke::start, kStateQueued},
      {"forced is forced again", &ke::force_start, kStateRunning},
      {"forced while waiting for its check is forced again",
       [](Torrent& t) {
         // Without the checked bit, force_start has to check first, leaving the torrent checking
         // with a start queued for after the check.
         t.state &= uint8_t(~kStateChecked);
         force_start(t);
         ASSERT_EQ(t.state & (kStateChecking | kStateStartAfterCheck),
                   kStateChecking | kStateStartAfterCheck);
       },
       kStateRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before the add so each saved file holds only this case's torrent.
    torrents.clear();
    Torrent* t = add({{"x.bin", 3 * kPiece}}, kPiece);
    c.op(*t);
    ASSERT_TRUE(save_resume(true));
    run_disk();  // a check in progress ends before its torrent goes
    torrents.clear();
    ASSERT_TRUE(load_resume());
    ASSERT_EQ(torrents.size(), 1u);
    EXPECT_EQ(torrents[0]->state & (kStateRunning | kStateQueued), c.after_load);
  }
}

// What a later save stores as "valid", and whether the next start trusts the data.
TEST_F(ResumeTest, DataWrittenOrChangedOnDiskIsCheckedAgain) {
  // Each case runs the same setup, then changes something before or after the save; trusted says
  // whether the reloaded torrent comes back checked.
  struct Case {
    const char* what;
    bool at_exit;
    void (*between)(Torrent& t);  // after the verified data was aged
    void (*after_save)(const test::TempDir& d, const Torrent& t);
    bool trusted;
  } cases[] = {
      {"saved at exit", true, nullptr, nullptr, true},
      {"periodic save without writes", false, nullptr, nullptr, true},
      {"periodic save after a block was written", false,
       [](Torrent& t) {
         receive_block(t, 3, 0);
         run_disk();
       },
       nullptr, false},
      {"saved at exit while a write was still queued", true,
       [](Torrent& t) { receive_block(t, 3, 0); },
       [](const test::TempDir&, const Torrent& t) {
         run_disk();
         age_files(t);  // same sizes and times as at the save: only the queue tells
       },
       false},
      {"a file grew", true, nullptr,
       [](const test::TempDir& d, const Torrent& t) {
         const std::string name = disk_name(t, "b");
         d.write(name, d.read(name) + "x");
         (void)fs_set_mtime(d.wfile(name), kOldTime);
       },
       false},
      {"a file was touched", true, nullptr,
       [](const test::TempDir& d, const Torrent& t) {
         (void)fs_set_mtime(d.wfile(disk_name(t, "a")), kOldTime + 1);
       },
       false},
      {"a byte was changed in place", true, nullptr,
       [](const test::TempDir& d, const Torrent& t) {
         const std::string name = disk_name(t, "a");
         std::string data = d.read(name);
         data[10] = char(data[10] ^ 0x55);
         d.write(name, data);
       },
       false},
      {"a file was deleted", true, nullptr,
       [](const test::TempDir& d, const Torrent& t) {
         (void)fs_unlink(d.wfile(disk_name(t, "c")));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    torrents.clear();
    Torrent* t = add(kFiles, kTwoBlocks);
    // All data is written first, then pieces 0 to 2 are delivered, so the disk holds full files.
    write_all(*t);
    for (uint32_t i : {0u, 1u, 2u}) deliver_piece(*t, i);
    run_disk();
    // The data found to be good, then known valid (as after a check).
    t->flags |= kFlagDataUnchanged;
    // Set by hand to mark the data known good, as a finished check would.
    t->state |= kStateChecked;
    // Ages the files after every write so a save sees times it can later compare against.
    age_files(*t);
    if (c.between) c.between(*t);
    ASSERT_TRUE(save_resume(c.at_exit));
    if (c.after_save) c.after_save(tmp, *t);
    torrents.clear();
    ASSERT_TRUE(load_resume());
    ASSERT_EQ(torrents.size(), 1u);
    Torrent& r = *torrents[0];
    // Trust shows as the checked bit right after loading.
    EXPECT_EQ((r.state & kStateChecked) != 0, c.trusted);
    if (c.trusted) continue;
    // Untrusted data is hash-checked before the torrent runs.
    force_start(r);
    // An untrusted torrent cannot start at once: force_start puts it into checking.
    EXPECT_TRUE(r.state & kStateChecking);
    run_disk();  // the check ends before its torrent goes
  }
}

// A byte flipped after the save, with the file's size kept and its time reset, must still be found
// by an explicit recheck. The flip lands in piece 0, so 6 of 7 pieces remain.
TEST_F(ResumeTest, ChangedDataIsFoundByTheCheck) {
  Torrent* t = add(kFiles, kTwoBlocks);
  write_all(*t);
  for (uint32_t i = 0; i < t->num_pieces; ++i) deliver_piece(*t, i);
  run_disk();
  ASSERT_EQ(t->num_have, 7u);
  ASSERT_TRUE(save_resume(true));
  std::string a = tmp.read(disk_name(*t, "a"));
  a[100] = char(a[100] ^ 1);  // piece 0
  tmp.write(disk_name(*t, "a"), a);
  (void)fs_set_mtime(tmp.wfile(disk_name(*t, "a")), kOldTime);
  torrents.clear();
  ASSERT_TRUE(load_resume());
  Torrent& r = *torrents[0];
  recheck(r);
  run_disk();
  EXPECT_FALSE(r.state & kStateChecking);
  EXPECT_FALSE(bit_test(r.have, 0));
  EXPECT_EQ(r.num_have, 6u);
}

// One file of 16 full blocks plus 100 bytes with pieces of 16 blocks gives 2 pieces: piece 0 of 16
// blocks and a short piece 1 of one 100-byte block. Each case edits a periodic-save entry and
// checks one field as applied.
TEST_F(ResumeTest, EntryFieldsAsStored) {
  std::unique_ptr<Torrent> source =
      load(write_torrent({{"x.bin", 16 * kPiece + 100}}, 16 * kPiece));
  const BencValue base = entry_of(*source, false);
  struct Case {
    const char* what;
    void (*edit)(BencValue* e);
    void (*expect)(const Torrent& t);
  } cases[] = {
      {"a piece with every block marked keeps its last block to fetch",
       [](BencValue* e) {
         // Replaces the entry's blocks list with one record covering all blocks of piece 0.
         BencValue* list = dict_set(e, "blocks");
         benc_make_list(list);
         benc_set_string(list_append(list), std::string("\0\0\0\0\xFF\xFF", 6));
       },
       [](const Torrent& t) {
         const PartialPiece* pp = find_partial(t, 0);
         ASSERT_NE(pp, nullptr);
         // Written blocks are num_blocks minus unwritten: 15 of 16, with block 15 cleared so it is
         // fetched again.
         EXPECT_EQ(pp->num_blocks - pp->unwritten, 15u);
         EXPECT_EQ(pp->block_state[15], 0);
         EXPECT_EQ(t.done_bytes, 15 * kPiece);
       }},
      {"a blocks string of the wrong length starts the piece without blocks",
       [](BencValue* e) {
         BencValue* list = dict_set(e, "blocks");
         benc_make_list(list);
         benc_set_string(list_append(list), std::string("\1\0\0\0\xFF", 5));
         // A record naming a piece that does not exist is dropped, so only piece 1's partial
         // remains.
         benc_set_string(list_append(list), std::string("\x09\0\0\0\xFF\xFF", 6));  // no piece 9
       },
       [](const Torrent& t) {
         ASSERT_EQ(t.partials.size(), 1u);
         EXPECT_EQ(t.partials[0]->piece, 1u);
         EXPECT_EQ(t.partials[0]->unwritten, 1u);  // the short last piece: one block
         EXPECT_EQ(t.done_bytes, 0u);
       }},
      {"have one byte too long is ignored, and so is valid",
       [](BencValue* e) {
         // Two pieces need one byte of have bits, so a two-byte string is ignored. Without
         // accepted have bits, valid is ignored too.
         benc_set_string(dict_set(e, "have"), std::string("\3\0", 2));
         benc_set_int(dict_set(e, "valid"), 1);
       },
       [](const Torrent& t) {
         EXPECT_EQ(t.num_have, 0u);
         EXPECT_EQ(t.state & kStateChecked, 0);
       }},
      {"valid without the files' record is not trusted",
       [](BencValue* e) {
         // The have string has the right length and is taken, but valid alone does not make the
         // torrent checked.
         benc_set_string(dict_set(e, "have"), std::string("\3", 1));
         benc_set_int(dict_set(e, "valid"), 1);
       },
       [](const Torrent& t) {
         EXPECT_EQ(t.num_have, 2u);
         EXPECT_EQ(t.state & kStateChecked, 0);
       }},
      {"trackers [a, [b, c]] replace the metainfo's",
       [](BencValue* e) {
         BencValue* list = dict_set(e, "trackers");
         benc_make_list(list);
         benc_set_cstring(list_append(list), "a");
         BencValue* tier = list_append(list);
         benc_make_list(tier);
         benc_set_cstring(list_append(tier), "b");
         benc_set_cstring(list_append(tier), "c");
       },
       [](const Torrent& t) {
         ASSERT_EQ(t.trackers.size(), 2u);
         EXPECT_EQ(t.trackers[0]->urls, std::vector<std::u16string>{u"a"});
         EXPECT_EQ(t.trackers[1]->urls, (std::vector<std::u16string>{u"b", u"c"}));
       }},
      {"peer bytes 4 3 2 1 E1 1A are 1.2.3.4:6881",
       [](BencValue* e) {
         benc_set_string(dict_set(e, "peers"), std::string("\4\3\2\1\xE1\x1A", 6));
       },
       [](const Torrent& t) {
         ASSERT_EQ(t.peers.size(), 1u);
         EXPECT_EQ(t.peers[0]->ip, 0x01020304u);
         EXPECT_EQ(t.peers[0]->port, 6881);
       }},
      {"peers of a length that is not a multiple of 6 are ignored",
       [](BencValue* e) {
         benc_set_string(dict_set(e, "peers"), std::string("\4\3\2\1\xE1\x1A\1", 7));
       },
       [](const Torrent& t) { EXPECT_TRUE(t.peers.empty()); }},
      {"prio applies only with one byte per file",
       [](BencValue* e) { benc_set_string(dict_set(e, "prio"), std::string("\x8C\x04", 2)); },
       [](const Torrent& t) { EXPECT_EQ(t.storage->files[0].priority, kPriorityNormal); }},
      {"prio: priority in the low bits, the part-file flag in the top bit",
       [](BencValue* e) { benc_set_string(dict_set(e, "prio"), std::string("\x80", 1)); },
       [](const Torrent& t) {
         // Both pieces lie in the skipped file, so both count as skipped.
         EXPECT_EQ(t.storage->files[0].priority, kPrioritySkip);
         EXPECT_TRUE(t.storage->files[0].in_part_file);
         EXPECT_EQ(t.num_skipped, 2u);
       }},
      {"a block size of 0 keeps the current one",
       [](BencValue* e) { benc_set_int(dict_set(e, "blocksize"), 0); },
       [](const Torrent& t) { EXPECT_EQ(t.block_size, kDefaultBlockSize); }},
      {"a block size of 32 KiB is taken",
       [](BencValue* e) { benc_set_int(dict_set(e, "blocksize"), 32768); },
       [](const Torrent& t) { EXPECT_EQ(t.block_size, 32768u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = bencode(base);
    BencValue e;
    ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &e));
    c.edit(&e);
    std::unique_ptr<Torrent> t = fresh(*source);
    (void)apply_resume_entry(*t, e);
    c.expect(*t);
    expect_consistent(*t);
  }
}

// Compact allocation places pieces in slots in arrival order, so pieces 2 and 3 take slots 0 and
// 1. The saved slot map must come back unchanged and be used, and malformed maps must withdraw
// trust.
TEST_F(ResumeTest, CompactSlotMapRoundTripAndBadMaps) {
  Torrent* t = add({{"x.bin", 4 * kPiece}}, kPiece);
  ASSERT_TRUE(compact_init_empty(*t->storage));
  deliver_piece(*t, 2);  // slot 0
  deliver_piece(*t, 3);  // slot 1
  run_disk();
  ASSERT_EQ(t->storage->slot_to_piece[0], 2);
  // Copied before the save so the reloaded map can be compared against it.
  const std::vector<uint16_t> map = t->storage->slot_to_piece;
  ASSERT_TRUE(save_resume(true));
  torrents.clear();
  ASSERT_TRUE(load_resume());
  Torrent& r = *torrents[0];
  EXPECT_EQ(r.storage->slot_to_piece, map);
  EXPECT_EQ(r.storage->piece_to_slot[2], 0);
  // A valid map keeps the verified data trusted.
  EXPECT_TRUE(r.state & kStateChecked);
  // The restored map finds the data: piece 0 displaces piece 2 home-bound, and all hash.
  deliver_piece(r, 0);
  // Piece 0's home is slot 0, which holds piece 2. No hash failure shows piece 2's data was found
  // and moved through the restored map.
  run_disk();
  EXPECT_TRUE(bit_test(r.have, 0));
  EXPECT_EQ(r.hashfails, 0u);

  // Each case replaces only the physmap of this good, valid entry.
  const BencValue good = entry_of(r, true);
  struct Case {
    const char* what;
    std::string physmap;
  } cases[] = {
      {"wrong length", std::string("\xFF\xFF", 2)},
      {"a piece out of range", std::string("\x00\x00\x09\x00\xFF\xFF\xFF\xFF", 8)},
      {"a piece placed twice", std::string("\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 8)},
      {"a verified piece without a slot", std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = bencode(good);
    BencValue e;
    ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &e));
    // Confirms the entry would be trusted, so losing the checked bit comes from the physmap alone.
    ASSERT_EQ(dict_get_int(&e, "valid", 0), 1);
    benc_set_string(dict_set(&e, "physmap"), c.physmap);
    std::unique_ptr<Torrent> f = fresh(r);
    (void)apply_resume_entry(*f, e);
    EXPECT_EQ(f->state & kStateChecked, 0);
  }
}

TEST_F(ResumeTest, DamagedFileFallsBackToThePreviousCopy) {
  // Static because the capture-free lambda hook can only reach static storage. It is cleared at
  // the start so each run counts its own warnings.
  static std::vector<std::u16string> warnings;
  warnings.clear();
  set_state_file_hooks({[](const char16_t*) { return int(kAnswerIgnore); },
                        [](const char16_t* text) { warnings.emplace_back(text); }, [](uint32_t) {},
                        [](int) {}});
  Torrent* t = add({{"x.bin", 3 * kPiece}}, kPiece);
  t->label = u"first";
  // Two saves leave the first label in the previous copy, which the truncated-file load recovers.
  ASSERT_TRUE(save_resume(true));
  t->label = u"second";
  ASSERT_TRUE(save_resume(true));
  const std::string whole = tmp.read("cfg/resume.dat");

  // Half the file cannot be decoded, so the load falls back to the previous copy and warns once.
  tmp.write("cfg/resume.dat", whole.substr(0, whole.size() / 2));  // truncated
  torrents.clear();
  ASSERT_TRUE(load_resume());
  ASSERT_EQ(torrents.size(), 1u);
  EXPECT_EQ(torrents[0]->label, u"first");
  EXPECT_EQ(warnings.size(), 1u);  // "... has been recovered."

  // Not a dictionary, with no copies left: nothing is added.
  tmp.write("cfg/resume.dat", "li1ee");
  (void)fs_unlink(tmp.wfile("cfg/resume.dat.old"));
  // The file holds a bencoded list, not a dictionary, and the previous copy is gone, so the load
  // fails and adds nothing.
  torrents.clear();
  EXPECT_FALSE(load_resume());
  EXPECT_TRUE(torrents.empty());
}

// Torrent a loses its .torrent file and b's entry appears twice, once under a copy of its
// .torrent. Only one b must be loaded.
TEST_F(ResumeTest, MissingTorrentFileAndDuplicatesAreDropped) {
  Torrent* a = add({{"a.bin", 3 * kPiece}}, kPiece);
  const std::u16string a_file = a->torrent_file;
  add({{"b.bin", 3 * kPiece}}, kPiece);
  ASSERT_TRUE(save_resume(true));
  // A second copy of b's .torrent under another name, with b's entry.
  BencValue file;
  // The saved file is decoded so one more key can be added to it.
  ASSERT_TRUE(
      bdecode_all(tmp.read("cfg/resume.dat").data(), tmp.read("cfg/resume.dat").size(), &file));
  // 2.torrent is b's file from the fixture's counter. The copy has the same info-hash under
  // another path.
  tmp.write("cfg/zz.torrent", tmp.read("cfg/2.torrent"));
  BencValue copy = entry_of(*torrents[1], true);
  *dict_set(&file, wide_to_utf8(tmp.wfile("cfg/zz.torrent"))) = std::move(copy);
  tmp.write("cfg/resume.dat", bencode(file));
  (void)fs_unlink(a_file);

  torrents.clear();
  ASSERT_TRUE(load_resume());
  ASSERT_EQ(torrents.size(), 1u);
  EXPECT_EQ(torrents[0]->storage->name, u"b.bin");
}

// Every dictionary's keys are in strictly ascending byte order.
void expect_keys_ascending(const BencValue& v, const std::string& where) {
  // Lists are walked so dictionaries nested in them are checked too.
  if (v.is_list())
    for (size_t i = 0; i < v.count; ++i) expect_keys_ascending(v.items[i], where);
  if (!v.is_dict()) return;
  for (size_t i = 0; i < v.count; ++i) {
    const std::string key(v.entries[i].key_view());
    if (i > 0) {
      // std::string compares chars as unsigned bytes, so this is the byte order of the stored
      // keys.
      EXPECT_LT(std::string(v.entries[i - 1].key_view()), key) << where;
    }
    expect_keys_ascending(v.entries[i].value, where + "/" + key);
  }
}

TEST_F(ResumeTest, SavedFileKeepsEveryDictionaryInKeyOrder) {
  // Paths whose order differs from the list's, with characters of one, two and three bytes
  // and a surrogate pair (two 3-byte sequences, below U+FF10's), and two torrents sharing
  // one path: the later one in the list is saved under it.
  const std::u16string dir = settings_dir();
  // Encoded lead bytes put the keys in this order: a (0x61), z (0x7A), é (0xC3), the surrogate
  // pair (0xED), then U+FF10 (0xEF).
  const std::u16string paths[] = {dir + u"z.torrent",          dir + u"\uFF10.torrent",
                                  dir + u"\U0001F600.torrent", dir + u"\u00E9.torrent",
                                  dir + u"a.torrent",          dir + u"z.torrent"};
  for (size_t i = 0; i < std::size(paths); ++i) {
    Torrent* t = add({{"f" + std::to_string(i), 2 * kPiece}}, kPiece);
    t->torrent_file = paths[i];
    t->label = u"L";
    // Gives each torrent a partial piece so every entry carries block data to be ordered too.
    receive_block(*t, 1, 0);
  }
  run_disk();
  ASSERT_TRUE(save_resume(false));

  const std::string bytes = tmp.read("cfg/resume.dat");
  BencValue file;
  ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &file));
  expect_keys_ascending(file, "");
  std::vector<std::string> keys;
  for (size_t i = 0; i < file.count; ++i) keys.emplace_back(file.entries[i].key_view());
  // Five keys for six torrents, because the two z paths share one key.
  const std::vector<std::string> expected = {wide_to_utf8(paths[4]), wide_to_utf8(paths[0]),
                                             wide_to_utf8(paths[3]), wide_to_utf8(paths[2]),
                                             wide_to_utf8(paths[1])};
  EXPECT_EQ(keys, expected);
  // The z key holds the later torrent's info-hash, showing it overwrote the earlier one.
  const char* info = dict_get_string_of_len(dict_find(&file, keys[1]), "info", 20);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info, 20),
            std::string(reinterpret_cast<const char*>(torrents[5]->info_hash.data()), 20));
  // Each entry is the one build_resume_entry gives.
  for (const auto& t : torrents) {
    // Skipped because its path is saved with the later torrent's entry.
    if (t.get() == torrents[0].get()) continue;
    BencValue e = entry_of(*t, false);
    EXPECT_EQ(bencode(*dict_find(&file, wide_to_utf8(t->torrent_file))), bencode(e));
  }
}

TEST_F(ResumeTest, FailedSaveIsReportedAndRetried) {
  // Static so the capture-free hook lambdas can count calls.
  static int asked;
  asked = 0;
  add({{"x.bin", 3 * kPiece}}, kPiece);
  // Without a settings folder nothing is written, and nobody is asked or told.
  set_settings_dir(u"");
  log_clear();
  // The hook would count questions; with no settings folder it is never called.
  set_resume_question_hook([](const char16_t*) { return ++asked < 3; });
  EXPECT_FALSE(save_resume(false));
  EXPECT_FALSE(save_resume_or_ask(true));
  EXPECT_FALSE(load_resume());
  EXPECT_FALSE(file_exists(kResumeFileName));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(log_count(), 0u);
  set_resume_question_hook(nullptr);

  // The settings folder is a file: nothing can be written there.
  set_settings_dir(tmp.wpath() + u"/blocked/");
  // A plain file where the settings folder should be, so creating resume.dat there fails.
  tmp.write("blocked", "");
  log_clear();
  // A periodic save asks nobody and logs the failure.
  EXPECT_FALSE(save_resume_or_ask(false));
  ASSERT_EQ(log_count(), 1u);
  EXPECT_NE(log_line(0).find(u"Unable to save the resume file"), std::u16string::npos);
  // A second failure in a row adds no log line.
  EXPECT_FALSE(save_resume_or_ask(false));
  EXPECT_EQ(log_count(), 1u);  // said once per run of failures

  // With a window the user is asked until Cancel; a save that comes while the question is
  // open returns at once instead of asking a second time.
  set_resume_question_hook([](const char16_t* text) {
    // The nested save made while the question is open returns false at once without asking again.
    // The hook answers retry twice and gives up on the third question, three in all.
    EXPECT_EQ(std::u16string(text), std::u16string(ui_text(kUiResumeSaveFailed)));
    EXPECT_FALSE(save_resume_or_ask(false));
    return ++asked < 3;
  });
  EXPECT_FALSE(save_resume_or_ask(true));
  EXPECT_EQ(asked, 3);

  // The next save after the folder is back succeeds.
  set_resume_question_hook(nullptr);
  (void)fs_unlink(tmp.wfile("blocked"));
  // Restoring the folder makes the next save succeed and write resume.dat there.
  ASSERT_TRUE(create_directories(tmp.wpath() + u"/blocked/"));
  EXPECT_TRUE(save_resume_or_ask(false));
  EXPECT_TRUE(tmp.exists("blocked/resume.dat"));
}

}  // namespace
}  // namespace ke
