#include "app/update_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "platform/thread.h"
#include "session/settings.h"
#include "tests/app/test_update_key.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

using test::HttpServerReply;
using test::HttpServerRequest;
using test::TestHttpServer;

// Records what the check asks of the window and answers its question as told.
struct FakeUi final : UpdateUi {
  std::vector<std::pair<std::u16string, UpdateIcon>> shown;
  std::vector<std::u16string> asked;
  std::vector<std::string> opened;
  UpdateAnswer answer = kUpdateYes;
  bool foreground = true;
  int notified = 0, quits = 0, exits = 0;
  void show(std::u16string_view text, UpdateIcon icon) override { shown.emplace_back(text, icon); }
  UpdateAnswer ask(std::u16string_view text) override {
    asked.emplace_back(text);
    return answer;
  }
  void open_url(std::string_view url) override { opened.emplace_back(url); }
  bool in_foreground() override { return foreground; }
  void notify_new_version() override { ++notified; }
  void quit_now() override { ++quits; }
  void exit_for_update() override { ++exits; }
};

class UpdateCheckTest : public test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    set_update_key_for_test(&test::UpdateTestKey::get().key());
    tmp.write("t/.keep", "");
    setenv("TMPDIR", (tmp.path() + "/t/").c_str(), 1);
    // The "program": writable by us, and the new version that the offer carries is an
    // updater that takes the lock and records its arguments.
    tmp.write("app/kestrune", "old");
    lock = tmp.file("t/kestrune-updater-" + std::to_string(getuid()) + ".lock");
    program = "#!/bin/sh\nexec 9>'" + lock + "'\nflock 9\necho \"$1 $2\" > '" + tmp.file("args") +
              "'\nsleep 1\n";
    sha.assign(20, '\0');
    sha1_digest(program.data(), program.size(), reinterpret_cast<uint8_t*>(sha.data()));
    sig = test::UpdateTestKey::get().sign(sha, uint32_t(program.size()));
    g_settings.dw = 0;
    g_settings.k.clear();
  }
  void TearDown() override {
    set_update_key_for_test(nullptr);
    unsetenv("KESTRUNE_UPDATE_HOST");
    unsetenv("TMPDIR");
    endpoints_reload();
    LoopTest::TearDown();
  }

  // Starts the server: the check gets *reply, "/new" gets *download (both set after the
  // server runs, so that an offer can name the server's own port).
  void serve() {
    server =
        std::make_unique<TestHttpServer>([this](const HttpServerRequest& r) -> HttpServerReply {
          if (r.target.rfind("/checkupdate.php?", 0) == 0)
            return {TestHttpServer::reply(200, reply)};
          if (r.target == "/new") return {download};
          return {TestHttpServer::reply(404, "")};
        });
    setenv("KESTRUNE_UPDATE_HOST", ("127.0.0.1:" + std::to_string(server->port())).c_str(), 1);
    endpoints_reload();
  }
  std::string offer(const std::string& signature, const char* message = nullptr,
                    int64_t size = -1) {
    return test::update_offer_reply(server->url("/new"), sha,
                                    size < 0 ? int64_t(program.size()) : size, signature, true,
                                    message);
  }

  void check(int mode) {
    start_update_check(mode);
    ASSERT_TRUE(run_until([] { return update_check_pending(); }, 500));
    handle_update_reply(ui, tmp.wfile("app/kestrune"));
  }
  void finish_download() {
    ASSERT_TRUE(run_until([] { return update_download_pending(); }, 500));
    handle_update_download(ui, tmp.wfile("app/kestrune"));
  }

  test::TempDir tmp;
  std::unique_ptr<TestHttpServer> server;
  FakeUi ui;
  std::string lock, program, sha, sig;
  std::string reply, download;  // read by the server's thread while a request runs
};

TEST_F(UpdateCheckTest, SignedOfferDownloadsAndStartsTheUpdater) {
  serve();
  reply = offer(sig, "A new version. Install it?");
  download = TestHttpServer::reply(200, program);
  ui.foreground = false;
  check(kUpdateManual);
  EXPECT_EQ(ui.asked, std::vector<std::u16string>{u"A new version. Install it?"});
  EXPECT_EQ(ui.notified, 1);
  EXPECT_TRUE(update_download_running());
  finish_download();
  EXPECT_EQ(ui.shown.size(), 0u);
  EXPECT_EQ(ui.exits, 1);  // the updater holds its lock: the program may exit
  EXPECT_EQ(g_settings.dw, 390);
  EXPECT_FALSE(update_download_running());
  EXPECT_TRUE(run_until(
      [&] { return tmp.read("args") == "/AUTOUPDATE " + tmp.file("app/kestrune") + "\n"; }, 500));
  // The request carried the settings and the mode.
  std::vector<HttpServerRequest> requests = server->requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("&v=39977340&qv=0&i=2&"), std::string::npos)
      << requests[0].target;
}

// The whole way: the offered program is downloaded, verified, started as the updater of a
// copy of the program in a temporary folder, replaces it once nothing runs it, and the
// new program starts and answers --version with its own text.
TEST_F(UpdateCheckTest, InstallsTheNewProgram) {
  program = read_whole_file(u16(KESTRUNE_UPDATE_HELPER)).data;
  ASSERT_FALSE(program.empty());
  sha1_digest(program.data(), program.size(), reinterpret_cast<uint8_t*>(sha.data()));
  sig = test::UpdateTestKey::get().sign(sha, uint32_t(program.size()));
  tmp.write("app/kestrune", "#!/bin/sh\necho Kestrune 1.3.1\n");
  chmod(tmp.file("app/kestrune").c_str(), 0755);
  setenv("KESTRUNE_TEST_MARKER", tmp.file("marker").c_str(), 1);
  serve();
  reply = offer(sig);
  download = TestHttpServer::reply(200, program);
  check(kUpdateManual);
  finish_download();
  EXPECT_EQ(ui.shown.size(), 0u);
  EXPECT_EQ(ui.exits, 1);
  EXPECT_TRUE(run_until([&] { return tmp.read("marker") == "started"; }, 1000));
  unsetenv("KESTRUNE_TEST_MARKER");
  FILE* p = popen(("'" + tmp.file("app/kestrune") + "' --version").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  EXPECT_STREQ(line, "Kestrune 1.3.2 (update test)\n");
  // The updater's temporary file is cleaned away.
  EXPECT_TRUE(run_until(
      [&] { return std::system(("ls '" + tmp.file("t") + "' | grep -q '^ket'").c_str()) != 0; },
      1000));
}

TEST_F(UpdateCheckTest, RefusedDownloadsReplaceNothing) {
  std::string truncated = TestHttpServer::reply(200, program);
  truncated.resize(truncated.size() - 5);  // the server closes 5 bytes short
  std::string changed = program;
  changed[changed.size() - 2] ^= 1;
  struct Case {
    const char* what;
    std::string download;
  } cases[] = {
      {"wrong size", TestHttpServer::reply(200, program + "x")},
      {"wrong digest", TestHttpServer::reply(200, changed)},
      {"truncated", truncated},
      {"missing", TestHttpServer::reply(404, "")},
  };
  serve();
  reply = offer(sig);  // no message: the download starts without a question
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    download = c.download;
    ui = FakeUi();
    check(kUpdateAutomatic);
    finish_download();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, std::u16string(ui_text(286)));
    EXPECT_EQ(ui.shown[0].second, kUpdateIconWarning);
    EXPECT_EQ(ui.exits, 0);
    EXPECT_FALSE(tmp.exists("args"));
    EXPECT_FALSE(update_download_running());
  }
}

TEST_F(UpdateCheckTest, RepliesWithoutAnOfferToTake) {
  serve();
  std::string bad_sig = sig;
  bad_sig[5] ^= 1;
  struct Case {
    const char* what;
    std::string reply;
    int mode;
    UpdateAnswer answer;
    std::vector<std::u16string> shown;
    int32_t dw;
    bool downloads;
  } cases[] = {
      {"wrong signature, manual",
       offer(bad_sig),
       kUpdateManual,
       kUpdateYes,
       {ui_text(291)},
       0,
       false},
      {"wrong signature, automatic", offer(bad_sig), kUpdateAutomatic, kUpdateYes, {}, 0, false},
      {"signed for another size",
       offer(sig, nullptr, int64_t(program.size()) + 1),
       kUpdateManual,
       kUpdateYes,
       {ui_text(291)},
       0,
       false},
      {"declined", offer(sig, "Install?"), kUpdateManual, kUpdateNo, {}, 390, false},
      {"cancelled", offer(sig, "Install?"), kUpdateManual, kUpdateCancel, {}, 0, false},
      {"only info",
       "d4:info5:Hello8:infotypei1ee",
       kUpdateManual,
       kUpdateYes,
       {u"Hello"},
       0,
       false},
      {"not a reply, manual", "<html>", kUpdateManual, kUpdateYes, {ui_text(285)}, 0, false},
      {"not a reply, automatic", "<html>", kUpdateAutomatic, kUpdateYes, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply = c.reply;
    ui = FakeUi();
    ui.answer = c.answer;
    g_settings.dw = 0;
    check(c.mode);
    std::vector<std::u16string> shown;
    for (auto& s : ui.shown) shown.push_back(s.first);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(g_settings.dw, c.dw);
    EXPECT_EQ(update_download_running(), c.downloads);
  }
  // Web page, key and "die".
  reply = "d3:diei1e1:k3:abc3:url18:http://example.org4:infoi0ee";
  ui = FakeUi();
  check(kUpdateAutomatic);
  EXPECT_EQ(ui.opened, std::vector<std::string>{"http://example.org"});
  EXPECT_EQ(g_settings.k, "abc");
  EXPECT_EQ(ui.quits, 1);
  // The next request sends the stored key.
  reply = "de";
  check(kUpdateAutomatic);
  EXPECT_NE(server->requests().back().target.find("&k=abc"), std::string::npos);
}

// A program the user cannot replace (a folder without write access; for root, which may
// write anywhere, a folder that is not there) gets no offer, only the news of the version:
// on an automatic check once, on a manual one each time. The rest of the reply stays.
TEST_F(UpdateCheckTest, NoOfferWhenTheProgramCannotBeReplaced) {
  serve();
  reply = offer(sig, "Install?");
  reply.insert(reply.size() - 1, "4:info5:Hello");
  bool root = getuid() == 0;
  if (!root) chmod(tmp.file("app").c_str(), 0555);
  const std::u16string exe = root ? tmp.wfile("nowhere/kestrune") : tmp.wfile("app/kestrune");
  const std::vector<std::u16string> news = {u"Hello", kUpdateNotReplaceableText};
  const std::vector<std::u16string> hello = {u"Hello"};
  struct Round {
    int mode;
    std::vector<std::u16string> shown;
  } rounds[] = {{kUpdateAutomatic, news}, {kUpdateAutomatic, hello}, {kUpdateManual, news}};
  for (const Round& round : rounds) {
    ui = FakeUi();
    start_update_check(round.mode);
    ASSERT_TRUE(run_until([] { return update_check_pending(); }, 500));
    handle_update_reply(ui, exe);
    std::vector<std::u16string> shown;
    for (auto& s : ui.shown) shown.push_back(s.first);
    EXPECT_EQ(shown, round.shown);
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_FALSE(update_download_running());
    EXPECT_EQ(g_settings.dw, 390);
  }
  if (!root) chmod(tmp.file("app").c_str(), 0755);
}

}  // namespace
}  // namespace ke
