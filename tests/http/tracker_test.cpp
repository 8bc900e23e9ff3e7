/*
 * Drives the HTTP tracker client against a local scripted server. Each fixture test builds running
 * torrents and attaches tier URLs, then advances a fake clock step by step so that tracker_tick
 * sends announces or scrapes. The loop then runs until every request of the torrent has ended.
 * Assertions read the requests the server saw and the tier and torrent fields the replies left
 * behind. Settings, tracker state, identity and the torrent list are reset before and after each
 * fixture test.
 */
#include "http/tracker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "net/engine.h"
#include "session/peer_record.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

using test::HttpServerReply;
using test::HttpServerRequest;
using test::TestHttpServer;

// The value of a query parameter of a request target ("" when absent); the last one wins.
std::string param(const std::string& target, const std::string& name) {
  // `at` sits on the '?' or '&' before each part, and the part runs to the next '&' or the end.
  // Example: "/a?x=1&y=2" with name "y" sees "x=1", then "y=2", and returns "2". Values are not
  // percent-decoded, so they come back exactly as sent.
  std::string value;
  size_t at = target.find('?');
  while (at != std::string::npos) {
    const size_t end = target.find('&', at + 1);
    const std::string part = target.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    // The match needs the name followed by '=', so name "ip" does not match a part "ip6=1".
    if (part.compare(0, name.size() + 1, name + "=") == 0) value = part.substr(name.size() + 1);
    at = end;
  }
  return value;
}

// Each peer takes six bytes: the address 10.0.(i>>8).(i&255), then port bytes that the tests read
// back as 6881. So n peers make 6*n bytes, the length a bencoded peers string must state, as 30*6
// does below.
std::string compact_peers(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string{10, 0, char(i >> 8), char(i), 0x1A, char(0xE1)};
  return s;
}

// A tracker whose answers the test sets per path.
class ScriptedTracker {
 public:
  // The handler strips the query and answers with the reply stored for that path, or a 404 with
  // body "none" when none was set. The table is read under m_ so that answer() may be called while
  // the server is handling requests.
  ScriptedTracker()
      : server_([this](const HttpServerRequest& r) {
          std::lock_guard<std::mutex> hold(m_);
          const std::string path = r.target.substr(0, r.target.find('?'));
          auto it = replies_.find(path);
          return HttpServerReply{it != replies_.end() ? it->second
                                                      : TestHttpServer::reply(404, "none")};
        }) {}

  // `bytes` is a whole HTTP response, as the bodiless reply to "stopped" uses. A later answer for
  // the same path replaces the earlier one.
  void answer(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(m_);
    replies_[path] = bytes;
  }
  void answer_body(const std::string& path, const std::string& body) {
    answer(path, TestHttpServer::reply(200, body));
  }
  std::u16string url(const std::string& path) const { return u16(server_.url(path)); }
  // Every target the server recorded, scrapes included, in the order requests() lists them.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const HttpServerRequest& r : server_.requests()) out.push_back(r.target);
    return out;
  }
  // The announces among them (a good announce may be followed by a scrape).
  std::vector<std::string> announces() const {
    std::vector<std::string> out;
    for (const std::string& t : targets()) {
      if (t.find("/scrape") == std::string::npos) out.push_back(t);
    }
    return out;
  }

 private:
  // Declared before server_, so the mutex and the table are built before the server starts and,
  // destroyed in reverse order, outlive it.
  std::mutex m_;
  std::map<std::string, std::string> replies_;
  TestHttpServer server_;
};

class TrackerTest : public test::LoopTest {
 protected:
  // The loop fixture comes first, then settings, tracker state and identity, then an empty torrent
  // list. refresh_now comes last so that `now` matches the fake clock.
  void SetUp() override {
    LoopTest::SetUp();
    settings_init();
    tracker_reset();
    tracker_identity = make_tracker_identity();
    torrents.clear();
    refresh_now();
  }
  void TearDown() override {
    // Requests still in flight end with the network core; their tiers are released then.
    torrents.clear();
    tracker_reset();
    LoopTest::TearDown();
  }

  // A running torrent of four 16 KiB pieces, `have` of them verified.
  Torrent& torrent(uint8_t hash_byte, uint32_t have = 0) {
    auto t = std::make_unique<Torrent>();
    t->info_hash.fill(hash_byte);
    t->num_pieces = 4;
    t->num_have = have;
    t->storage->total_size = 4 * 16384;
    // done_bytes is have × 16384, so have = 4 gives 65536, the whole size.
    t->done_bytes = uint64_t(have) * 16384;
    t->state = kStateRunning;
    torrents.push_back(std::move(t));
    return *torrents.back();
  }

  // Runs the loop until no request of `t` is outstanding.
  void settle(const Torrent& t) {
    // A tier counts as busy while its announce is in flight or its scrape state carries
    // kScrapeInFlight. The wait is bounded, so a request that never ends fails the test instead of
    // hanging it.
    EXPECT_TRUE(run_until(
        [&] {
          for (const TrackerTier* tier : t.trackers) {
            if (tier->in_flight || (tier->scrape_state & kScrapeInFlight)) return false;
          }
          return true;
        },
        2000));
  }
  // One second later: the tracker step of `t`, then whatever it sent is answered.
  void second(Torrent& t, int seconds = 1) {
    // second(t, n) jumps n seconds in one step, so a single tick sees the whole gap.
    clock_.advance_seconds(seconds);
    refresh_now();
    tracker_tick(t);
    settle(t);
  }

  test::FakeClock clock_;
  ScriptedTracker tracker_;
};

TEST_F(TrackerTest, OneUrlBacksOffFrom8To512Seconds) {
  Torrent& t = torrent(1);
  TrackerTier* tier = add_tracker_url(t, tracker_.url("/down/announce"), nullptr);
  std::vector<uint32_t> intervals;
  // The first step sends the first announce. Each loop turn records the interval, waits interval−1
  // seconds expecting no request, then one more second expecting exactly one. The intervals stay
  // at 8 for three failures, then double per failure to 512 and stay there.
  second(t);
  for (int i = 0; i < 10; ++i) {
    const size_t sent = tracker_.announces().size();
    intervals.push_back(tier->interval);
    second(t, int(tier->interval) - 1);
    EXPECT_EQ(tracker_.announces().size(), sent) << "announced before its interval";
    second(t);
    EXPECT_EQ(tracker_.announces().size(), sent + 1);
  }
  EXPECT_EQ(intervals, (std::vector<uint32_t>{8, 8, 8, 16, 32, 64, 128, 256, 512, 512}));
  EXPECT_EQ(tier->status_text, u"HTTP Error 404");
  EXPECT_EQ(tier->announce_failed, 1);
  EXPECT_EQ(t.tracker_mode, 0);
}

TEST_F(TrackerTest, FailingUrlRotatesAndTheAnsweringOneMovesToTheFront) {
  // Interval 900 and one compact peer. /a has no scripted answer, so it gets the 404.
  tracker_.answer_body("/b/announce", "d8:intervali900e5:peers6:" + compact_peers(1) + "e");
  Torrent& t = torrent(1);
  TrackerTier* tier = add_tracker_url(t, tracker_.url("/a/announce"), nullptr);
  add_tracker_url(t, tracker_.url("/b/announce"), tier);
  second(t);
  // After /a's 404 the tier points at /b with an 8-second wait, and failures is still 0.
  EXPECT_EQ(tier->url_index, 1u);
  EXPECT_EQ(tier->interval, 8u);
  EXPECT_EQ(tier->failures, 0u);
  second(t, 8);
  const std::vector<std::string> sent = tracker_.announces();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].substr(0, 11), "/a/announce");
  EXPECT_EQ(sent[1].substr(0, 11), "/b/announce");
  EXPECT_EQ(tier->urls, (std::vector<std::u16string>{tracker_.url("/b/announce"),
                                                     tracker_.url("/a/announce")}));
  EXPECT_EQ(tier->url_index, 0u);
  EXPECT_EQ(tier->interval, 900u);
  EXPECT_EQ(tier->status_text, u"working");
  EXPECT_EQ(t.tracker_mode, 0x1);
  ASSERT_EQ(t.peers.size(), 1u);
  EXPECT_EQ(t.peers[0]->ip, 0x0A000000u);
  EXPECT_EQ(t.peers[0]->port, 6881);
  EXPECT_FALSE(t.peers[0]->from_dht);
}

TEST_F(TrackerTest, RestartAfterUnacknowledgedCompletedSendsStartedThenCompleted) {
  tracker_.answer_body("/announce", "d8:intervali1800e5:peers0:e");
  Torrent& t = torrent(1, 4);
  t.tracker_mode = 0;  // what a start makes of 0x1 with every piece verified
  add_tracker_url(t, tracker_.url("/announce"), nullptr);
  second(t);
  second(t);  // the next turn: "completed" is owed at once
  second(t);  // nothing more before the interval
  second(t, 1800);
  t.state = 0;  // stopped
  second(t);
  second(t);
  // Six steps give four announces: "started", then "completed" on the next tick, nothing on the
  // third, a plain announce after 1800 s, and, once stopped, a single "stopped" with numwant 0.
  std::vector<std::string> events, numwant;
  for (const std::string& target : tracker_.announces()) {
    events.push_back(param(target, "event"));
    numwant.push_back(param(target, "numwant"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"started", "completed", "", "stopped"}));
  EXPECT_EQ(numwant, (std::vector<std::string>{"200", "200", "200", "0"}));
  EXPECT_EQ(t.tracker_mode, 0x3);
  EXPECT_TRUE(announce_stopped_all(t));
}

TEST_F(TrackerTest, AnnounceParameters) {
  tracker_.answer_body("/announce", "d5:peers0:e");
  Torrent& t = torrent(7, 0);
  t.done_bytes = t.storage->total_size;  // every block received, nothing verified yet
  // The announce reports uploaded − uploaded_base, so 1000 − 400 = 600.
  t.uploaded = 1000;
  t.uploaded_base = 400;
  // Surrounding blanks are trimmed before the value is sent as ip.
  g_settings.tracker_ip = u" 10.1.2.3 ";
  // The query already in the URL is kept, so passkey=x travels beside the announce parameters.
  add_tracker_url(t, tracker_.url("/announce?passkey=x"), nullptr);
  second(t);
  const std::vector<std::string> sent = tracker_.announces();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(param(sent[0], "passkey"), "x");
  // Each of the 20 hash bytes is 0x07, sent percent-encoded and compared undecoded.
  EXPECT_EQ(param(sent[0], "info_hash"),
            "%07%07%07%07%07%07%07%07%07%07%07%07%07%07%07%07%07%07%07%07");
  EXPECT_EQ(param(sent[0], "left"), "16384");
  EXPECT_EQ(param(sent[0], "uploaded"), "600");
  EXPECT_EQ(param(sent[0], "ip"), "10.1.2.3");
  EXPECT_EQ(param(sent[0], "compact"), "1");
}

TEST_F(TrackerTest, TrackerIpHostNameDelaysTheFirstAnnounce) {
  tracker_.answer_body("/announce", "d5:peers0:e");
  test::FakeSystemResolver& names = scripted_resolver();
  names.add("me.example", {0x0B000001});
  names.block("me.example");
  g_settings.tracker_ip = u"me.example";
  Torrent& t = torrent(1);
  add_tracker_url(t, tracker_.url("/announce"), nullptr);
  second(t);
  second(t);
  EXPECT_TRUE(tracker_.targets().empty());
  names.release("me.example");
  // Once the lookup has finished, the next tick announces with the resolved address as ip.
  EXPECT_TRUE(run_until([] { return !tracker_ip_state.in_flight; }, 2000));
  second(t);
  ASSERT_EQ(tracker_.announces().size(), 1u);
  EXPECT_EQ(param(tracker_.announces()[0], "ip"), "11.0.0.1");
}

TEST_F(TrackerTest, FailureReasonIsAParsedReplyWithoutBackOff) {
  tracker_.answer_body("/b/announce", "d14:failure reason15:torrent unknowne");
  Torrent& t = torrent(1);
  TrackerTier* tier = add_tracker_url(t, tracker_.url("/a/announce"), nullptr);
  add_tracker_url(t, tracker_.url("/b/announce"), tier);
  // Presetting failures 5 and url_index 1 makes /b the URL asked. A failure reason is a parsed
  // reply: failures drops to 0, /b is promoted and the interval is 180 rather than a back-off
  // value. announce_failed and the display still report the failure.
  tier->failures = 5;
  tier->url_index = 1;
  second(t);
  EXPECT_EQ(tier->status_text, u"Failure: torrent unknown");
  EXPECT_EQ(tier->interval, 180u);
  EXPECT_EQ(tier->failures, 0u);
  EXPECT_EQ(tier->announce_failed, 1);
  EXPECT_EQ(tier->urls[0], tracker_.url("/b/announce"));  // a parsed reply promotes
  EXPECT_EQ(t.tracker_mode, 0);
  EXPECT_EQ(tracker_display(t).text, u"Failure: torrent unknown");
  EXPECT_EQ(tracker_display(t).seconds, 180u);
}

TEST_F(TrackerTest, ManyPeersAllowAnEarlyReannounce) {
  // Thirty compact peers, 180 bytes, enough to set many_peers.
  tracker_.answer_body("/announce", "d8:intervali1800e5:peers" + std::to_string(30 * 6) + ":" +
                                        compact_peers(30) + "e");
  Torrent& t = torrent(1);
  TrackerTier* tier = add_tracker_url(t, tracker_.url("/announce"), nullptr);
  second(t);
  EXPECT_EQ(t.peers.size(), 30u);
  EXPECT_EQ(tier->many_peers, 1);
  early_reannounce(t, 0);  // too soon after the announce
  EXPECT_EQ(tier->interval, 1800u);
  clock_.advance_seconds(20);
  refresh_now();
  early_reannounce(t, 32);  // the dice say no
  EXPECT_EQ(tier->interval, 1800u);
  // Twenty seconds after the announce, a draw of 31 passes where 32 did not. many_peers is cleared
  // and the interval is cut to at most 70, a multiple of ten.
  early_reannounce(t, 31);
  EXPECT_EQ(tier->many_peers, 0);
  EXPECT_LE(tier->interval, 70u);
  EXPECT_EQ(tier->interval % 10, 0u);
}

TEST_F(TrackerTest, ScrapeBatchesTorrentsOnOneUrl) {
  Torrent& a = torrent('a');
  Torrent& b = torrent('b');
  Torrent& c = torrent('c');
  const std::string ha(20, 'a'), hb(20, 'b');
  // The reply lists a's hash with complete, downloaded and incomplete, and b's hash with complete
  // only.
  tracker_.answer_body("/scrape", "d5:filesd20:" + ha +
                                      "d8:completei4e10:downloadedi9e10:incompletei2ee20:" + hb +
                                      "d8:completei1eeee");
  add_tracker_url(a, tracker_.url("/announce"), nullptr);
  add_tracker_url(b, tracker_.url("/announce"), nullptr);
  add_tracker_url(c, tracker_.url("/other/announce"), nullptr);
  // One scrape of a's tier asks for every torrent on the same scrape URL, made from /announce as
  // /scrape. The hashes are plain letters and appear unescaped. Each tier is filled from its own
  // entry, and c, on another URL, is untouched.
  scrape(a, a.trackers[0]);
  settle(a);
  const std::vector<std::string> sent = tracker_.targets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "/scrape?info_hash=aaaaaaaaaaaaaaaaaaaa&info_hash=bbbbbbbbbbbbbbbbbbbb");
  const TrackerTier& ta = *a.trackers[0];
  EXPECT_EQ(ta.scrape_seeds, 4);
  EXPECT_EQ(ta.scrape_leechers, 2);
  EXPECT_EQ(ta.scrape_completed, 9u);
  EXPECT_EQ(ta.scrape_state, 0);
  EXPECT_EQ(b.trackers[0]->scrape_seeds, 1);
  EXPECT_EQ(b.trackers[0]->last_scrape, uint32_t(now));
  EXPECT_EQ(c.trackers[0]->last_scrape, 0u);  // another tracker
  // refs back at 1 shows that the request's reference was released.
  EXPECT_EQ(ta.refs, 1);
}

TEST_F(TrackerTest, SingleHashAnswerToABatchScrapesAlone) {
  Torrent& a = torrent('a');
  Torrent& b = torrent('b');
  // The reply covers only a, although both hashes were asked for.
  tracker_.answer_body("/scrape", "d5:filesd20:" + std::string(20, 'a') + "d8:completei4eeee");
  add_tracker_url(a, tracker_.url("/announce"), nullptr);
  add_tracker_url(b, tracker_.url("/announce"), nullptr);
  scrape(a, a.trackers[0]);
  settle(a);
  // a takes its numbers, both tiers are marked kScrapeAlone and b stays unscraped. The next scrape
  // of a sends its hash alone and clears the mark.
  EXPECT_EQ(a.trackers[0]->scrape_state, kScrapeAlone);
  EXPECT_EQ(a.trackers[0]->scrape_seeds, 4);
  EXPECT_EQ(b.trackers[0]->scrape_state, kScrapeAlone);
  EXPECT_EQ(b.trackers[0]->last_scrape, 0u);  // asked again, alone
  clock_.advance_seconds(1);
  refresh_now();
  scrape(a, a.trackers[0]);
  settle(a);
  EXPECT_EQ(tracker_.targets().back(), "/scrape?info_hash=aaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(a.trackers[0]->scrape_state, 0);
}

TEST_F(TrackerTest, StoppedTorrentScrapesUntilTheTrackerSaysNotFound) {
  // With bt_scrape_stopped set, a stopped torrent only scrapes. The first tier's /scrape gets a
  // 404 and is marked kScrapeUnsupported. The second URL yields no scrape address, so its turn
  // only stamps last_scrape.
  g_settings.bt_scrape_stopped = 1;
  Torrent& t = torrent(1);
  t.state = 0;
  add_tracker_url(t, tracker_.url("/announce"), nullptr);
  add_tracker_url(t, u"http://127.0.0.1:1/tracker", nullptr);  // no scrape address
  second(t);
  ASSERT_EQ(tracker_.targets().size(), 1u);
  EXPECT_EQ(t.trackers[0]->scrape_state, kScrapeUnsupported);
  second(t);  // the second tier: nothing to ask
  EXPECT_EQ(t.trackers[1]->last_scrape, uint32_t(now));
  EXPECT_EQ(tracker_display(t).text, u"scrape not supported");  // the first tier's turn again
  second(t, 1800);
  second(t, 1800);
  EXPECT_EQ(tracker_.targets().size(), 1u);  // never again
}

TEST_F(TrackerTest, StoppedAnnouncesAndDhtPeers) {
  tracker_.answer("/announce", "HTTP/1.0 200 OK\r\n\r\n");  // an empty answer to "stopped"
  Torrent& t = torrent(3);
  add_tracker_url(t, tracker_.url("/announce"), nullptr);
  t.trackers[0]->last_event = kEventStarted;
  t.state = 0;
  // A 200 with no body counts as success, so announce_failed stays 0. announce_stopped_all is
  // false while the request is out and true once it has ended.
  EXPECT_FALSE(announce_stopped_all(t));
  settle(t);
  EXPECT_TRUE(announce_stopped_all(t));
  EXPECT_EQ(t.trackers[0]->announce_failed, 0);
  EXPECT_EQ(param(tracker_.targets()[0], "event"), "stopped");

  // Three 6-byte entries, the last all zero. The count 3 is passed in and 2 peers result.
  const std::string peers = compact_peers(2) + std::string(6, '\0');  // the last is no peer
  t.dht_busy = 1;
  uint8_t hash[20];
  std::fill(hash, hash + 20, 3);
  // The peers reach t by its info hash, every byte 3.
  dht_peers_found(hash, reinterpret_cast<const uint8_t*>(peers.data()), 3);
  dht_peers_found(hash, reinterpret_cast<const uint8_t*>(peers.data()), 2);  // known already
  EXPECT_EQ(t.dht_peers, 2u);
  ASSERT_EQ(t.peers.size(), 2u);
  EXPECT_TRUE(t.peers[1]->from_dht);
  // An empty result with nullptr clears dht_busy.
  dht_peers_found(hash, nullptr, 0);
  EXPECT_EQ(t.dht_busy, 0);
}

TEST_F(TrackerTest, TierOutlivesItsTorrentWhileAnnouncing) {
  tracker_.answer_body("/announce", "d5:peers6:" + compact_peers(1) + "e");
  Torrent& t = torrent(1);
  TrackerTier* tier = add_tracker_url(t, tracker_.url("/announce"), nullptr);
  announce(t, tier, kEventStarted);
  // While announcing, the tier holds two references: the torrent's and the request's. Clearing the
  // torrents drops the first, so the reply must find the owner gone.
  EXPECT_EQ(tier->refs, 2);
  torrents.clear();  // the reply finds no torrent; ASan sees the tier freed once
  EXPECT_TRUE(run_until([&] { return tracker_.targets().size() == 1; }, 2000));
  // A further 20 of loop time lets the late reply be handled.
  run_until([] { return false; }, 20);
  // Nothing to check but that the late reply touched no freed torrent (ASan).
}

TEST(TrackerTiers, MergeAndRemove) {
  TrackerList into, from;
  // A non-null owner that this test only compares.
  auto* owner = reinterpret_cast<Torrent*>(0x10);
  TrackerTier* a = add_tracker_url(into, owner, u"http://a/announce", nullptr);
  add_tracker_url(into, owner, u"http://b/announce", a);
  TrackerTier* f1 = add_tracker_url(from, nullptr, u"http://b/announce", nullptr);
  add_tracker_url(from, nullptr, u"http://c/announce", f1);
  add_tracker_url(from, nullptr, u"http://a/announce", nullptr);  // all known: no tier
  // b is already in `into`, so from's first tier contributes only c, as a new tier owned by owner.
  // from's last tier holds a, which is known, and adds nothing.
  merge_trackers(into, owner, from);
  ASSERT_EQ(into.size(), 2u);
  EXPECT_EQ(into[1]->urls, std::vector<std::u16string>{u"http://c/announce"});
  EXPECT_EQ(into[1]->owner, owner);
  release_all_tiers(into);
  release_all_tiers(from);
}

}  // namespace
}  // namespace ke
