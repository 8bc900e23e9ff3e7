// The Peers, Pieces, Files and tracker pages' rows, and the Logger's menu commands.
#include <gtest/gtest.h>

#include "peer/peer_connection.h"
#include "session/piece_state.h"
#include "ui/detail_files.h"
#include "ui/detail_logger.h"
#include "ui/detail_peers.h"
#include "ui/detail_pieces.h"
#include "ui/detail_tracker.h"

namespace ke {
namespace {

TEST(PeerRows, FlagsLetters) {
  struct Case {
    bool peer_interested, am_choking, am_interested, peer_choking, optimistic, snubbed,
        incoming, from_dht;
    const char16_t* flags;
  };
  const Case cases[] = {
      {true, false, true, false, false, false, false, false, u"UD"},
      {true, true, true, true, false, false, false, false, u"ud"},
      {false, false, false, false, false, false, false, false, u"?X"},
      {false, true, false, true, false, false, false, false, u""},
      {true, false, false, true, true, true, false, false, u"UOS"},
      {false, true, true, false, false, false, true, false, u"D I"},
      {false, true, false, true, false, false, true, true, u" ID"},
      {false, true, false, true, false, false, false, true, u" D"},
  };
  for (const Case& c : cases) {
    PeerSnapshot p;
    p.peer_interested = c.peer_interested;
    p.am_choking = c.am_choking;
    p.am_interested = c.am_interested;
    p.peer_choking = c.peer_choking;
    p.optimistic = c.optimistic;
    p.snubbed = c.snubbed;
    p.incoming = c.incoming;
    p.from_dht = c.from_dht;
    EXPECT_EQ(peer_flags_text(p), c.flags);
  }
}

TEST(PeerRows, CellsAndTheirEmptyRules) {
  PeerSnapshot p;
  // ip holds the first octet in its high byte: 0x0A000102 is 10.0.1.2.
  p.ip = 0x0A000102;
  p.port = 6881;
  p.have_permille = 505;
  p.down_rate = 99;  // below the floor
  p.up_rate = 2048;
  p.peer_rate = 100;
  p.debug[0] = 1;
  p.debug[1] = 2;
  p.debug[2] = 3;
  EXPECT_EQ(peer_cell_text(p, kPeerIp), u"10.0.1.2");
  EXPECT_EQ(peer_cell_text(p, kPeerPort), u"6881");
  EXPECT_EQ(peer_cell_text(p, kPeerPercent), u"50.5");
  EXPECT_EQ(peer_cell_text(p, kPeerDownSpeed), u"");
  EXPECT_EQ(peer_cell_text(p, kPeerUpSpeed), u"2.0 kB/s");
  // A rate of 100 shows as 0.0 kB/s, while 99 in the download column is blank.
  EXPECT_EQ(peer_cell_text(p, kPeerPeerDl), u"0.0 kB/s") << "100 B/s is shown";
  for (int column : {kPeerRelevance, kPeerReqs, kPeerWaited, kPeerUploaded, kPeerDownloaded,
                     kPeerHasherr, kPeerMaxUp, kPeerMaxDown, kPeerQueued, kPeerInactive})
    EXPECT_EQ(peer_cell_text(p, column), u"") << "zero shows nothing: column " << column;
  // The three debug values show as first|second, two spaces, third.
  EXPECT_EQ(peer_cell_text(p, kPeerDebug), u"1|2  3");
  p.its_requests = 4;
  // Reqs shows our count and then the peer's; both zero leave the cell blank.
  EXPECT_EQ(peer_cell_text(p, kPeerReqs), u"0 | 4");
  p.host = "peer.example.net";
  // A known host name replaces the dotted address.
  EXPECT_EQ(peer_cell_text(p, kPeerIp), u"peer.example.net");

  PeerSnapshot q = p;
  q.ip = 0x0A000101;
  EXPECT_GT(compare_peers(p, q, kPeerIp), 0) << "addresses order by number";
  EXPECT_NE(peer_handle(p), peer_handle(q));
}

TEST(PeerRows, TypedAddresses) {
  const struct {
    const char16_t* text;
    bool ok;
    uint32_t ip;
    uint16_t port;
  } cases[] = {
      {u"10.1.2.3:6881", true, 0x0A010203, 6881},
      {u"10.1.2.3:65535", true, 0x0A010203, 65535},
      {u"10.1.2.3", false, 0, 0},
      {u"10.1.2.3:", false, 0, 0},
      {u"10.1.2.3:0", false, 0, 0},
      {u"10.1.2.3:65536", false, 0, 0},
      {u"10.1.2.3:68a1", false, 0, 0},
      {u"host.name:6881", false, 0, 0},
      {u"0.0.0.0:6881", false, 0, 0},
      {u"1.2.3.4:5:6881", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(parse_peer_address(c.text, &ip, &port), c.ok) << c.ip;
    if (c.ok) {
      EXPECT_EQ(ip, c.ip);
      EXPECT_EQ(port, c.port);
    }
  }
  // Each address is written as ip:port followed by CR LF.
  EXPECT_EQ(peer_list_text({{0x7F000001, 80}, {0x0A000002, 6881}}),
            u"127.0.0.1:80\r\n10.0.0.2:6881\r\n");
}

TEST(PieceRows, CellsOrderAndBlockColours) {
  PartialSnapshot a, b;
  a.piece = 7;
  a.size = 16384;
  a.blocks = {0, kBlockRequested, kBlockRequested | kBlockEndgame,
              kBlockRequested | kBlockReceived, kBlockRequested | kBlockReceived | kBlockWritten};
  a.received = 2;
  b = a;
  b.piece = 3;
  EXPECT_EQ(piece_cell_text(a, kPieceSize), u"16.0 kB");
  EXPECT_EQ(piece_cell_text(a, kPieceBlockCount), u"5");
  // Equal keys fall back to the piece index, so piece 7 sorts after piece 3.
  EXPECT_GT(compare_pieces(a, b, kPieceSize), 0) << "equal sizes: by index";
  EXPECT_GT(compare_pieces(a, b, kPieceBlocks), 0) << "the bar has no order: by index";
  b.received = 3;
  EXPECT_LT(compare_pieces(a, b, kPieceCompleted), 0);
  std::vector<uint32_t> colours;
  for (uint8_t s : a.blocks) colours.push_back(block_colour(s));
  EXPECT_EQ(colours, (std::vector<uint32_t>{kBlockFree, kBlockAsked, kBlockAskedMany,
                                            kBlockArrived, kBlockStored}));
}

TEST(FileRows, CellsAndOrder) {
  // 15000 of 30000 bytes gives 50.0 %; level 0 is skip and open_mode 2 is write, while a default
  // FileDetail reads as normal with no mode.
  FileDetail f;
  f.path = u"dir/b.bin";
  f.size = 30000;
  f.done = 15000;
  f.level = 0;
  f.open_mode = 2;
  f.pieces = {kFilePieceVerified, kFilePieceStarted, kFilePieceNone};
  EXPECT_EQ(file_cell_text(f, kFilePercent), u"50.0 %");
  EXPECT_EQ(file_cell_text(f, kFilePriority), u"skip");
  EXPECT_EQ(file_cell_text(f, kFileMode), u"write");
  EXPECT_EQ(file_piece_colours(f), (std::vector<uint32_t>{kFilePieceColourVerified,
                                                          kFilePieceColourStarted,
                                                          kFilePieceColourNone}));
  FileDetail empty;
  EXPECT_EQ(file_cell_text(empty, kFilePercent), u"100.0 %") << "an empty file is done";
  EXPECT_EQ(file_cell_text(empty, kFilePriority), u"normal");
  EXPECT_EQ(file_cell_text(empty, kFileMode), u"");

  FileDetail upper = f;
  upper.path = u"Dir/b.bin";
  EXPECT_GT(compare_files(f, upper, kFileName, 0, 1), 0) << "names compare case by case";
  // The last two arguments are the rows' indices, which break ties.
  EXPECT_LT(compare_files(f, f, kFileSize, 0, 1), 0) << "ties by index";
  EXPECT_GT(compare_files(f, f, kFilePieces, 2, 1), 0);
  // Priority commands map to their level, and any other command to -1.
  EXPECT_EQ(file_command_level(kFileHigh), 3);
  EXPECT_EQ(file_command_level(kFileSkip), 0);
  EXPECT_EQ(file_command_level(kFileOpen), -1);
}

TEST(FileRows, OpeningAsksOnceBeforeProgramsAndScripts) {
  // Only the extension of the last path component counts, compared without case and exactly: "exe"
  // with no dot and ".jsx" do not match.
  EXPECT_TRUE(is_risky_to_open(u"a/setup.EXE"));
  EXPECT_TRUE(is_risky_to_open(u"x.Js"));
  EXPECT_FALSE(is_risky_to_open(u"movie.mkv"));
  EXPECT_FALSE(is_risky_to_open(u"exe"));
  EXPECT_FALSE(is_risky_to_open(u"dir.exe/readme"));
  EXPECT_FALSE(is_risky_to_open(u"x.jsx"));

  // open_files asks once before the first risky file; a no stops the opening there, but the call
  // still returns true, and it returns false when the opener fails.
  int asked = 0;
  std::vector<std::u16string> opened;
  auto open = [&](const std::u16string& p) {
    opened.push_back(p);
    return p != u"missing.txt";
  };
  const std::vector<std::u16string> paths = {u"a.txt", u"one.exe", u"two.exe"};
  EXPECT_TRUE(open_files(paths, [&] { return ++asked, true; }, open));
  EXPECT_EQ(asked, 1) << "two programs, one question";
  EXPECT_EQ(opened, paths);

  asked = 0;
  opened.clear();
  EXPECT_TRUE(open_files(paths, [&] { return ++asked, false; }, open));
  EXPECT_EQ(opened, std::vector<std::u16string>{u"a.txt"}) << "Cancel stops before the program";

  EXPECT_FALSE(open_files({u"missing.txt", u"b.txt"}, [] { return true; }, open));
}

TEST(TrackerRows, Cells) {
  SwarmRow r;
  // The swarm name shows the first 16 bytes of the hash in groups of four.
  for (int i = 0; i < 20; ++i) r.info_hash[i] = uint8_t(0xA0 + i);
  r.seeds = 2;
  r.completed = 7;
  EXPECT_EQ(swarm_cell_text(r, kSwarmName), u"A0A1A2A3 A4A5A6A7 A8A9AAAB ACADAEAF");
  EXPECT_EQ(swarm_cell_text(r, kSwarmStatus), u"");
  EXPECT_EQ(swarm_cell_text(r, kSwarmSeeds), u"2");
  EXPECT_EQ(swarm_cell_text(r, kSwarmScrapes), u"0");
  EXPECT_EQ(swarm_cell_text(r, kSwarmCompleted), u"7");
}

TEST(LoggerMenu, TrafficAndVerboseToggles) {
  // Traffic turns on a set of peer log bits that includes kLogGotHave but not kLogGotPiece;
  // verbose adds the rest up to kPeerLogAll, turning it off keeps traffic, and toggling traffic
  // then clears every bit.
  uint32_t mask = 0;
  mask = toggle_peer_traffic(mask);
  EXPECT_TRUE(peer_traffic_on(mask));
  EXPECT_FALSE(verbose_on(mask));
  EXPECT_FALSE(mask & kLogGotPiece);
  EXPECT_TRUE(mask & kLogGotHave);
  mask = toggle_verbose(mask);
  EXPECT_TRUE(verbose_on(mask));
  EXPECT_EQ(mask, kPeerLogAll);
  mask = toggle_verbose(mask);
  EXPECT_FALSE(verbose_on(mask));
  EXPECT_TRUE(peer_traffic_on(mask));
  EXPECT_EQ(toggle_peer_traffic(mask), 0u);
  // The view follows when the last of count lines is shown, or when there are none.
  EXPECT_TRUE(log_view_follows(9, 10));
  EXPECT_FALSE(log_view_follows(5, 10)) << "scrolled up: stays";
  EXPECT_TRUE(log_view_follows(0, 0));
}

}  // namespace
}  // namespace ke
