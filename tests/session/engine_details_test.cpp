/*
 * Tests the engine's detail views over the three-file `DetailTorrent` (60000 bytes in pieces of
 * 16384): the general page, file details, priorities, partial pieces, connected peers, the
 * rate-sample ring, the embedded tracker's swarms and the peer log. Most tests write the data with
 * byte 55000 flipped. That byte falls in piece 3 (49152–59999), which holds the end of b and all
 * of c, so pieces 0–2 verify and piece 3 does not. `start` picks whether the network runs. Direct
 * torrent edits are made under `EngineLock`.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "http/embedded_tracker.h"
#include "net/engine.h"
#include "net/rate.h"
#include "peer/peer_connection.h"
#include "session/engine_api.h"
#include "session/piece_state.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/session/detail_torrent.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::DetailTorrent;

class EngineDetailsTest : public test::TempDirTest {
 protected:
  // The peer test reads the port actually in use from `engine_info`, not from this setting.
  void start(bool network) {
    EngineConfig config;
    config.network = network;
    config.settings = {{"dht", "0"}, {"bind_port", "0"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  void TearDown() override { engine_stop(); }

  TorrentId add_checked() { return torrent_.add_checked(tmp); }
  DetailTorrent torrent_;
};

TEST_F(EngineDetailsTest, GeneralAndFilesDescribeTheCheckedData) {
  start(false);
  torrent_.write(tmp, 55000);  // piece 3 (end of b, all of c) fails
  const TorrentId id = add_checked();

  GeneralSnapshot g;
  ASSERT_TRUE(engine_general(id, &g));
  EXPECT_EQ(g.save_as, tmp.wfile("set"));
  EXPECT_EQ(g.total_size, 60000u);
  EXPECT_EQ(g.num_pieces, 4u);
  EXPECT_EQ(g.piece_length, 16384u);
  // Three verified pieces: 3 × 16384 = 49152 bytes.
  EXPECT_EQ(g.done_bytes, 3u * 16384);
  EXPECT_EQ(g.creation_date, DetailTorrent::kCreated);
  EXPECT_EQ(g.comment, u"a comment");
  EXPECT_EQ(g.info_hash, id);
  EXPECT_TRUE(g.has_tracker);
  EXPECT_EQ(g.tracker_url, u16(DetailTorrent::kAnnounce));
  EXPECT_FALSE(g.running);
  EXPECT_EQ(g.dht, DhtLine::kOff);
  ASSERT_EQ(g.availability.size(), 4u);
  // Availability counts our own copy: 1 for each held piece, 0 for piece 3.
  EXPECT_EQ(g.availability[0], 1u) << "our own copy counts";
  EXPECT_EQ(g.availability[3], 0u);
  // Pieces 0–2 are the three lowest bits here, unlike the wire bitfield in the peer test, which
  // puts the highest bit first.
  EXPECT_EQ(g.have[0], 0x07);

  std::vector<FileDetail> files;
  ASSERT_TRUE(engine_file_details(id, &files));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, u"a.bin");
  EXPECT_EQ(files[0].disk_path, tmp.wfile("set/a.bin"));
  EXPECT_EQ(files[0].done, 20000u);
  // a covers bytes 0–19999, i.e. pieces 0 and 1; b covers 20000–49999, i.e. pieces 1, 2 and 3.
  EXPECT_EQ(files[0].first_piece, 0u);
  EXPECT_EQ(files[0].num_pieces, 2u);
  EXPECT_EQ(files[1].first_piece, 1u);
  EXPECT_EQ(files[1].num_pieces, 3u);
  // 49152 − 20000 = 29152 bytes.
  EXPECT_EQ(files[1].done, 3u * 16384 - 20000) << "only the verified pieces' share of b";
  EXPECT_EQ(files[2].done, 0u);
  // c has not been changed, so it is at the level files start with (2).
  EXPECT_EQ(files[2].level, 2);
  EXPECT_EQ(files[1].pieces, (std::vector<uint8_t>{kFilePieceVerified, kFilePieceVerified,
                                                   kFilePieceNone}));

  // An all-zero id finds no torrent, and the file list is emptied.
  EXPECT_FALSE(engine_general(TorrentId{}, &g));
  EXPECT_FALSE(engine_file_details(TorrentId{}, &files));
  EXPECT_TRUE(files.empty());
}

TEST_F(EngineDetailsTest, SkippingEveryMissingPieceCompletesTheTorrent) {
  start(false);
  torrent_.write(tmp, 55000);
  const TorrentId id = add_checked();

  // c alone: piece 3 still holds the end of b, so it stays wanted.
  ASSERT_TRUE(engine_set_file_priority(id, {2}, 0));
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(id, &s));
  EXPECT_FALSE(s.complete);
  EXPECT_EQ(s.wanted_size, 60000u);

  // With all three skipped (index 7 is out of range), the wanted size drops to the 49152 bytes
  // already verified, and the torrent counts as complete.
  ASSERT_TRUE(engine_set_file_priority(id, {0, 1, 2, 7}, 0));  // 7 is passed by
  ASSERT_TRUE(engine_snapshot(id, &s));
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.wanted_size, 3u * 16384);

  ASSERT_TRUE(engine_set_file_priority(id, {0}, 3));
  // 9 is above the highest level, so it is stored as 3.
  ASSERT_TRUE(engine_set_file_priority(id, {1}, 9));  // clamped to high
  std::vector<FileDetail> files;
  ASSERT_TRUE(engine_file_details(id, &files));
  EXPECT_EQ(files[0].level, 3);
  EXPECT_EQ(files[1].level, 3);
  EXPECT_EQ(files[2].level, 0);
  EXPECT_EQ(files[1].pieces.back(), kFilePieceNone);
  ASSERT_TRUE(engine_snapshot(id, &s));
  EXPECT_FALSE(s.complete) << "b wanted again: piece 3 is missing";

  EXPECT_FALSE(engine_set_file_priority(TorrentId{}, {0}, 1));
}

TEST_F(EngineDetailsTest, PartialPiecesShowTheirBlocks) {
  start(false);
  torrent_.write(tmp, 55000);
  const TorrentId id = add_checked();
  {
    EngineLock lock;
    Torrent* t = find_torrent(id);
    ASSERT_NE(t, nullptr);
    // Piece 3 is the failed one. Block 0 is marked requested, and two `add_have` calls give it an
    // availability of 2; our copy adds nothing, since we don't have the piece.
    PartialPiece* pp = start_partial(*t, 3);
    pp->block_state[0] = kBlockRequested;
    add_have(*t, 3);
    add_have(*t, 3);
  }
  std::vector<PartialSnapshot> parts;
  ASSERT_TRUE(engine_partials(id, &parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].piece, 3u);
  // The last piece is short: 60000 − 49152 = 10848 bytes, held in a single block.
  EXPECT_EQ(parts[0].size, 60000u - 3 * 16384);
  EXPECT_EQ(parts[0].blocks, std::vector<uint8_t>{kBlockRequested});
  EXPECT_EQ(parts[0].received, 0u);
  EXPECT_EQ(parts[0].availability, 2u);

  std::vector<FileDetail> files;
  ASSERT_TRUE(engine_file_details(id, &files));
  // c lies only in piece 3, so its one entry shows the piece as started.
  EXPECT_EQ(files[2].pieces, std::vector<uint8_t>{kFilePieceStarted});
  {
    EngineLock lock;
    // Removes the partial under the lock before TearDown stops the engine.
    drop_partials(*find_torrent(id));
  }
}

TEST_F(EngineDetailsTest, ConnectedPeersAreListedWithTheirState) {
  start(true);
  torrent_.write(tmp, 55000);
  const TorrentId id = add_checked();
  ASSERT_TRUE(engine_act(id, TorrentAction::kForceStart));
  const EngineInfo info = engine_info();
  ASSERT_TRUE(info.listening);

  // The peer's callback runs the engine for 5 ms at a time, so both sides make progress on this
  // one thread.
  test::FakePeer peer([] { engine_wait(5); });
  ASSERT_TRUE(peer.dial(0x7F000001, info.listen_port));
  std::array<uint8_t, 20> peer_id{};
  const std::string pid = "-AZ2304-abcdefghijkl";
  std::copy(pid.begin(), pid.end(), peer_id.begin());
  peer.send_handshake(id, peer_id);
  std::string reply;
  // 68 bytes is the size of the BitTorrent handshake reply.
  ASSERT_TRUE(peer.read_exact(68, &reply));
  // It has pieces 0 and 3 (wire order: highest bit first) and wants ours.
  peer.send_message(kMsgBitfield, std::string(1, char(0x90)));
  peer.send_message(kMsgInterested);

  std::vector<PeerSnapshot> rows;
  // Polls for up to 4 s until the bitfield and interest have been processed.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(engine_peers(id, true, &rows));
    if (!rows.empty() && rows[0].peer_interested && rows[0].have_permille) break;
    engine_wait(10);
  }
  ASSERT_EQ(rows.size(), 1u);
  const PeerSnapshot& p = rows[0];
  EXPECT_EQ(p.ip, 0x7F000001u);
  // The client name is decoded from the peer id's prefix.
  EXPECT_EQ(p.client, u"Azureus/2304");
  // 2 of 4 pieces = 500 permille.
  EXPECT_EQ(p.have_permille, 500u);
  EXPECT_EQ(p.relevance, 1000u) << "it has the one piece we miss";
  EXPECT_TRUE(p.incoming);
  EXPECT_TRUE(p.peer_interested);
  EXPECT_FALSE(p.from_dht);

  const auto known = engine_known_peers(id);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].first, 0x7F000001u);
  // An unknown id fails and clears the rows.
  EXPECT_FALSE(engine_peers(TorrentId{}, false, &rows));
  EXPECT_TRUE(rows.empty());
}

TEST_F(EngineDetailsTest, RateSamplesAreHandedOverOnce) {
  start(false);
  uint32_t cursor = 0;
  (void)engine_rate_samples(&cursor);  // whatever was recorded before
  auto record = [](uint32_t up, uint32_t down) {
    EngineLock lock;
    bandwidth.up_rate = up;
    bandwidth.down_rate = down;
    record_speed_ring(bandwidth);
  };
  // Eleven samples, read after three and after eight more: the ring wraps in between.
  for (uint32_t i = 1; i <= 3; ++i) record(i, 100 * i);
  std::vector<RateSample> got = engine_rate_samples(&cursor);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].up, 1u);
  EXPECT_EQ(got[2].down, 300u);
  // Each sample is handed over only once: with no new samples, nothing is returned.
  EXPECT_TRUE(engine_rate_samples(&cursor).empty());
  for (uint32_t i = 4; i <= 10; ++i) record(i, 0);
  got = engine_rate_samples(&cursor);
  ASSERT_EQ(got.size(), 7u);
  // The seven later samples come back in the order they were recorded.
  EXPECT_EQ(got.front().up, 4u);
  EXPECT_EQ(got.back().up, 10u);
}

TEST_F(EngineDetailsTest, TrackerSwarmsAndThePeerLog) {
  start(false);
  embedded_tracker_reset();
  // The info-hash is the bytes 1–20, percent-encoded.
  const std::string hash = "%01%02%03%04%05%06%07%08%09%0a%0b%0c%0d%0e%0f%10%11%12%13%14";
  const std::string id = "&peer_id=ABCDEFGHIJKLMNOPQRST&port=6881";
  (void)tracker_announce(0x7F000002, "info_hash=" + hash + id + "&left=0&event=completed");
  (void)tracker_announce(0x7F000003, "info_hash=" + hash + id + "&left=5");
  const std::vector<SwarmRow> rows = engine_tracker_swarms();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].info_hash[0], 1);
  EXPECT_EQ(rows[0].seeds, 1u);
  EXPECT_EQ(rows[0].peers, 1u);
  EXPECT_EQ(rows[0].announces, 2u);
  // Reset again, so the tracker's state does not reach later tests.
  embedded_tracker_reset();

  engine_set_peer_log(kLogGotHave, 0x7F000002);
  uint32_t ip = 0;
  EXPECT_EQ(engine_peer_log_mask(&ip), kLogGotHave);
  EXPECT_EQ(ip, 0x7F000002u);
  engine_set_peer_log(0, 0);
  // Cleared first, so the count below reflects only the dump.
  log_clear();
  engine_dht_dump(false);
  EXPECT_GT(log_count(), 0u) << "the routing table goes to the log";
}

}  // namespace
}  // namespace ke
