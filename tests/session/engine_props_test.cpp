/*
 * Tests the add path that asks questions and the per-torrent properties.
 * `engine_add_with_questions` asks for a location and, on a duplicate, whether to merge trackers;
 * the tests cover skipped files, cancelling, duplicates, tracker-tier edits that keep tier state,
 * and limits and switches. The question hooks are plain functions that read the global
 * `g_answers`, so each test installs its own Answers before adding. EnginePropsTest runs on
 * EngineAddTest's engine, which has no network and starts torrents stopped. UrlDownloadTest starts
 * a networked engine for the HTTP downloads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "net/engine.h"
#include "session/engine_api.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/session/add_fixture.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

using test::TorrentSpec;
using Tiers = std::vector<std::vector<std::u16string>>;

TorrentSpec four_files() {
  TorrentSpec spec;
  spec.name = "Movie";
  // Whole pieces each, so that skipping a file leaves its pieces unwanted.
  spec.files = {{"a.mkv", 32768}, {"b.nfo", 16384}, {"c.srt", 16384}, {"d.jpg", 30000}};
  // Two tiers, the first with two URLs; the duplicate and tier tests compare against these.
  spec.tiers = {{"http://t1/a", "http://t1/b"}, {"http://t2/a"}};
  return spec;
}

// The answers of one add, for the question hooks (plain functions).
struct Answers {
  std::u16string save_path;
  // One flag per file, in metainfo order; true skips that file.
  std::vector<bool> skip;
  std::u16string label;
  bool merge = false;
  // Makes the location hook return false, which aborts the add.
  bool cancel = false;
  int location_asked = 0;
  int merge_asked = 0;
  // A question asked while the engine lock is held would block the engine for as long as the user
  // takes to answer.
  bool lock_held_in_question = false;  // a question ever asked under the engine lock
  // What the engine offered: the parsed torrent and the default choices, copied before the hook
  // overwrites them.
  PendingTorrent seen;
  AddChoices defaults;
  TorrentProps props;
  // Only when this is set are `props` taken over into the new torrent.
  bool props_edited = false;
};
// Global because the hooks are plain functions that cannot capture.
Answers* g_answers = nullptr;

void install_answers(Answers* a) {
  g_answers = a;
  AddAnswers hooks;
  hooks.merge_trackers = [] {
    ++g_answers->merge_asked;
    g_answers->lock_held_in_question |= engine_lock_held();
    return g_answers->merge;
  };
  hooks.ask_location = [](const PendingTorrent& t, AddChoices* c) {
    ++g_answers->location_asked;
    g_answers->lock_held_in_question |= engine_lock_held();
    g_answers->seen = t;
    g_answers->defaults = *c;
    // On cancel the choices are left untouched and false is returned.
    if (g_answers->cancel) return false;
    c->save_path = g_answers->save_path;
    c->skip = g_answers->skip;
    c->label = g_answers->label;
    c->props_edited = g_answers->props_edited;
    c->props = g_answers->props;
    return true;
  };
  engine_set_add_answers(hooks);
}

class EnginePropsTest : public test::EngineAddTest {
 protected:
  // `was_there` reports that the torrent matched one already listed.
  TorrentId add(const TorrentSpec& spec, const std::string& file, bool* existing = nullptr) {
    tmp.write(file, test::torrent_bytes(spec));
    TorrentId id{};
    bool was_there = false;
    EXPECT_TRUE(engine_add_with_questions(tmp.wfile(file), 0, u"", &id, &was_there));
    if (existing) *existing = was_there;
    return id;
  }
  // The listed torrent's tier records, for their state.
  static TrackerList tiers_of(const TorrentId& id) {
    // The lock is needed to read the live torrent. The returned list points at the tier records
    // themselves, so writes made through it under the lock change the engine's state.
    EngineLock lock;
    return find_torrent(id)->trackers;
  }
  // Reads the URLs through the public properties call instead.
  static Tiers urls(const TorrentId& id) {
    TorrentProps p;
    EXPECT_TRUE(engine_properties(id, &p));
    return p.tiers;
  }
};

TEST_F(EnginePropsTest, AddWithUntickedFilesSkipsThemAndKeepsTheChoices) {
  Answers a;
  a.save_path = tmp.wfile("data");
  a.skip = {false, true, true, false};
  a.label = u"films";
  a.props_edited = true;
  install_answers(&a);
  // Set after install_answers; this still counts, because the hook reads `a` only during the add.
  a.props.up_limit = 3 * 1024;  // edited through "Advanced" before the torrent was listed
  a.props.tiers = {{u"http://t1/a", u"http://t1/b"}, {u"http://t2/a"}};
  a.props.dht_allowed = true;
  const TorrentId id = add(four_files(), "movie.torrent");

  EXPECT_EQ(a.location_asked, 1);
  EXPECT_EQ(a.seen.name, u"Movie");
  EXPECT_TRUE(a.seen.multi_file);
  ASSERT_EQ(a.seen.files.size(), 4u);
  EXPECT_EQ(a.seen.files[2].path, u"c.srt");
  EXPECT_EQ(a.seen.total_size, 95536u);
  EXPECT_EQ(a.seen.props.tiers, (Tiers{{u"http://t1/a", u"http://t1/b"}, {u"http://t2/a"}}));
  // The defaults follow the fixture's "torrents_start_stopped" setting.
  EXPECT_FALSE(a.defaults.start) << "torrents_start_stopped";

  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(id, &s, true));
  EXPECT_EQ(s.total_size, 95536u);
  // b and c are skipped: 95536 − 32768 = 62768 bytes are wanted.
  EXPECT_EQ(s.wanted_size, 95536u - 2 * 16384);
  ASSERT_EQ(s.files.size(), 4u);
  // Files go straight into the chosen folder, with no "Movie" subfolder.
  EXPECT_EQ(s.files[0].disk_path, tmp.wfile("data/a.mkv")) << "the save path is the folder itself";
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  EXPECT_EQ(p.up_limit, 3u * 1024);
  {
    EngineLock lock;
    const Torrent* t = find_torrent(id);
    EXPECT_EQ(t->label, u"films");
    // Skipped files get priority 0.
    EXPECT_EQ(t->storage->files[1].priority, 0);
    EXPECT_EQ(t->storage->files[2].priority, 0);
    EXPECT_NE(t->storage->files[0].priority, 0);
  }

  // With every wanted file on disk the torrent is complete although two files are missing.
  test::write_content(tmp, "data", four_files());
  // Only the skipped files are missing, so after the check only wanted pieces decide completion.
  std::remove(tmp.file("data/b.nfo").c_str());
  std::remove(tmp.file("data/c.srt").c_str());
  ASSERT_TRUE(engine_act(id, TorrentAction::kVerify));
  while (engine_snapshot(id, &s) && s.checking) engine_wait(20);
  EXPECT_TRUE(s.complete);
}

TEST_F(EnginePropsTest, CancelledLocationAddsNothing) {
  Answers a;
  a.cancel = true;
  install_answers(&a);
  tmp.write("movie.torrent", test::torrent_bytes(four_files()));
  TorrentId id{};
  bool existing = false;
  // The add fails and nothing is listed.
  EXPECT_FALSE(engine_add_with_questions(tmp.wfile("movie.torrent"), 0, u"", &id, &existing));
  EXPECT_TRUE(engine_list().empty());
}

TEST_F(EnginePropsTest, DuplicateMergesTrackersOnlyWhenTheUserSaysSo) {
  Answers a;
  a.save_path = tmp.wfile("data");
  install_answers(&a);
  const TorrentId id = add(four_files(), "first.torrent");
  TorrentSpec more = four_files();
  more.tiers = {{"http://t1/b", "http://t3/x"}, {"http://t4/y"}};

  bool existing = false;
  a.merge = false;
  // The duplicate returns the existing id. The merge question is asked, but no location question,
  // and with merge off the tiers stay as they were.
  EXPECT_EQ(add(more, "second.torrent", &existing), id);
  EXPECT_TRUE(existing);
  EXPECT_EQ(a.merge_asked, 1);
  EXPECT_EQ(a.location_asked, 1) << "a duplicate is never placed";
  EXPECT_EQ(urls(id), (Tiers{{u"http://t1/a", u"http://t1/b"}, {u"http://t2/a"}}));

  a.merge = true;
  EXPECT_EQ(add(more, "third.torrent", &existing), id);
  // Merging adds only new URLs, tier by tier: t3/x joins tier 0 (t1/b is already there) and t4/y
  // joins tier 1.
  EXPECT_EQ(urls(id), (Tiers{{u"http://t1/a", u"http://t1/b", u"http://t3/x"},
                             {u"http://t2/a", u"http://t4/y"}}));
  EXPECT_EQ(engine_list().size(), 1u);
  // Every question in this test was asked without the engine lock held.
  EXPECT_FALSE(a.lock_held_in_question) << "the engine runs on while a question is open";
}

// Tier edits keep the state of every tier that keeps a URL. Existing tiers: 0 {a, b}, 1 {c}.
TEST_F(EnginePropsTest, TierEditsKeepTheStateOfMatchingTiers) {
  struct Case {
    const char* what;
    Tiers edited;
    Tiers expected;
    // In "two tiers joined", the joined tier keeps tier 1's state; in "a tier whose URLs went",
    // {d} replacing {c} counts as new.
    std::vector<int> kept;  // per resulting tier: the old tier it is (-1: new)
  };
  const std::u16string a = u"http://a/", b = u"http://b/", c = u"http://c/", d = u"http://d/";
  const Case cases[] = {
      {"unchanged", {{a, b}, {c}}, {{a, b}, {c}}, {0, 1}},
      {"a URL added after an empty line", {{a, b}, {c}, {d}}, {{a, b}, {c}, {d}}, {0, 1, -1}},
      {"a URL added inside a tier", {{a, d, b}, {c}}, {{a, d, b}, {c}}, {0, 1}},
      {"everything deleted", {}, {}, {}},
      {"tiers swapped: the order of the text holds", {{c}, {b, a}}, {{c}, {b, a}}, {1, 0}},
      {"a new tier in front", {{d}, {a, b}, {c}}, {{d}, {a, b}, {c}}, {-1, 0, 1}},
      {"two tiers joined: the later one keeps the group", {{a, b, c}}, {{a, b, c}}, {1}},
      {"a tier whose URLs went", {{a, b}, {d}}, {{a, b}, {d}}, {0, -1}},
  };
  Answers ans;
  ans.save_path = tmp.wfile("data");
  install_answers(&ans);
  TorrentSpec spec = four_files();
  spec.tiers = {{"http://a/", "http://b/"}, {"http://c/"}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new name gives a new info-hash, so each case adds a fresh torrent instead of hitting a
    // duplicate.
    spec.name = "T" + std::to_string(n++);  // a new info-hash each time
    const TorrentId id = add(spec, spec.name + ".torrent");
    const TrackerList before = tiers_of(id);
    {
      EngineLock lock;
      // Marks each old tier record, so the records that survive the edit can be told apart from
      // new ones, whose text is empty.
      before[0]->status_text = u"zero";
      before[1]->status_text = u"one";
    }
    TorrentProps p;
    ASSERT_TRUE(engine_properties(id, &p));
    p.tiers = k.edited;
    ASSERT_TRUE(engine_set_properties(id, p, true));
    EXPECT_EQ(urls(id), k.expected);
    const TrackerList after = tiers_of(id);
    ASSERT_EQ(after.size(), k.kept.size());
    // Held for the rest of the case while the live records are read.
    EngineLock lock;
    for (size_t i = 0; i < after.size(); ++i) {
      const std::u16string want = k.kept[i] < 0 ? u"" : k.kept[i] == 0 ? u"zero" : u"one";
      EXPECT_EQ(after[i]->status_text, want) << "tier " << i;
      // The URL index stays within range after URLs are inserted or removed.
      EXPECT_LT(after[i]->url_index, after[i]->urls.size());
    }
  }
}

TEST_F(EnginePropsTest, LimitsGoalsAndSwitchesAreStored) {
  Answers a;
  a.save_path = tmp.wfile("data");
  install_answers(&a);
  const TorrentId id = add(four_files(), "movie.torrent");
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  // DHT is on and the torrent is not private, so the switch can be changed.
  EXPECT_TRUE(p.dht_changeable) << "dht on, not private";
  p.up_limit = 1536;
  p.down_limit = 0;
  p.ulslots = 7;
  p.own_goals = true;
  p.wanted_ratio = 2500;
  p.wanted_seedtime = 7200;
  p.super_seeding = true;
  p.dht_allowed = false;
  // Passing false leaves the tiers as they are, which the check on `q.tiers` below confirms.
  ASSERT_TRUE(engine_set_properties(id, p, false));
  TorrentProps q;
  ASSERT_TRUE(engine_properties(id, &q));
  EXPECT_EQ(q.up_limit, 1536u);
  EXPECT_EQ(q.ulslots, 7u);
  EXPECT_TRUE(q.own_goals);
  EXPECT_EQ(q.wanted_ratio, 2500u);
  EXPECT_EQ(q.wanted_seedtime, 7200u);
  EXPECT_TRUE(q.super_seeding);
  EXPECT_FALSE(q.dht_allowed);
  EXPECT_EQ(q.tiers, p.tiers);

  // A private torrent (its bit set as the metainfo leaves it): the box cannot change it.
  {
    EngineLock lock;
    // Sets the private bit directly, with DHT on as in the metainfo.
    find_torrent(id)->options |= kOptionPrivate | kOptionDht;
  }
  ASSERT_TRUE(engine_properties(id, &q));
  EXPECT_FALSE(q.dht_changeable);
  q.dht_allowed = false;
  ASSERT_TRUE(engine_set_properties(id, q, false));
  ASSERT_TRUE(engine_properties(id, &q));
  // The request to turn DHT off is ignored for a private torrent.
  EXPECT_TRUE(q.dht_allowed) << "a private torrent's bit is left alone";

  // An all-zero id is refused by both calls.
  EXPECT_FALSE(engine_set_properties(TorrentId{}, q, false));
  EXPECT_FALSE(engine_properties(TorrentId{}, &q));
}

// ---- The URL download of "Add Torrent from URL" (needs the network thread) ----

struct Fetch {
  // Atomic because the callback sets it on the engine's thread while the test polls it; `error`
  // and `failed` are read only after it changes.
  std::atomic<int> done{0};
  std::u16string error;
  bool failed = false;
};

// A null `error` means the file was written.
void on_fetched(void* user, const char16_t* error) {
  auto* f = static_cast<Fetch*>(user);
  f->failed = error != nullptr;
  if (error) f->error = error;
  f->done.fetch_add(1);
}

class UrlDownloadTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    EngineConfig config;
    config.settings = {{"dht", "0"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  void TearDown() override { engine_stop(); }
  static void wait_for(const Fetch& f) {
    // Waits at most 500 × 20 ms = 10 s.
    for (int i = 0; i < 500 && f.done.load() == 0; ++i) engine_wait(20);
  }
};

TEST_F(UrlDownloadTest, FetchesIntoTheGivenFileOrReportsTheError) {
  const std::string body = test::torrent_bytes(four_files());
  test::TestHttpServer server([&](const test::HttpServerRequest& r) {
    if (r.target == "/movie.torrent")
      return test::HttpServerReply{test::TestHttpServer::reply(200, body)};
    return test::HttpServerReply{test::TestHttpServer::reply(404, "no")};
  });
  ASSERT_NE(server.port(), 0);
  Fetch ok;
  engine_download_url(server.url("/movie.torrent"), tmp.wfile("ket1"), nullptr, on_fetched, &ok);
  wait_for(ok);
  EXPECT_EQ(ok.done.load(), 1);
  EXPECT_FALSE(ok.failed) << wide_to_utf8(ok.error);
  // The file holds exactly the served body.
  EXPECT_EQ(tmp.read("ket1"), body);

  Fetch missing;
  const UrlDownloadId id = engine_download_url(server.url("/gone.torrent"), tmp.wfile("ket2"),
                                               nullptr, on_fetched, &missing);
  wait_for(missing);
  EXPECT_TRUE(missing.failed);
  // The error text carries the HTTP status.
  EXPECT_NE(missing.error.find(u"404"), std::u16string::npos);
  // A download that has already reported cannot be cancelled.
  EXPECT_FALSE(engine_cancel_download(id)) << "already ended";
}

TEST_F(UrlDownloadTest, CancelledDownloadNeverReports) {
  // A server that never answers: the download runs until it is cancelled.
  test::TestHttpServer server([](const test::HttpServerRequest&) {
    // The reply is never sent, so the download stays open until it is cancelled.
    return test::HttpServerReply{"", false};
  });
  Fetch f;
  const UrlDownloadId id =
      engine_download_url(server.url("/slow.torrent"), tmp.wfile("ket3"), nullptr, on_fetched, &f);
  engine_wait(200);
  // Only the first cancel succeeds. The further 300 ms wait checks that the callback never runs
  // afterwards.
  EXPECT_TRUE(engine_cancel_download(id));
  EXPECT_FALSE(engine_cancel_download(id));
  engine_wait(300);
  EXPECT_EQ(f.done.load(), 0);
}

}  // namespace
}  // namespace ke
