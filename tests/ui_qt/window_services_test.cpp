// The application services as the window shows them, on the offscreen platform: the update
// check's messages and questions in the window's message boxes against a local update server
// signed with the tests' key pair, and the question of a crash-recovery start, whose answer
// decides whether the report reaches a local crash-report server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/crash_report.h"
#include "app/startup_services.h"
#include "app/update_check.h"
#include "app/window_module.h"
#include "foundation/endpoints.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "tests/app/test_update_key.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/qt/window_program.h"

namespace ke {
namespace {

using app::ask_crash_upload_in_window;
using app::services_tick;
using app::WindowUpdateUi;
using test::HttpServerReply;
using test::HttpServerRequest;
using test::TestHttpServer;

struct Box {
  std::u16string text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

int g_exit_requests = 0;
void count_exit_request() {
  ++g_exit_requests;
}

class WindowServicesTest : public test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // The window is linked into this program: the services reach it without the module.
    app::use_window_calls(&window_calls());
    set_update_key_for_test(&test::UpdateTestKey::get().key());
    g_settings.dw = 0;
    g_settings.check_update = 0;
    g_exit_requests = 0;
    tmp.write("app/kestrune", "old");
    program = "#!/bin/sh\n";
    sha.assign(20, '\0');
    sha1_digest(program.data(), program.size(), reinterpret_cast<uint8_t*>(sha.data()));
    sig = test::UpdateTestKey::get().sign(sha, uint32_t(program.size()));
    server = std::make_unique<TestHttpServer>([this](const HttpServerRequest& r) {
      if (r.target.rfind("/checkupdate.php?", 0) == 0)
        return HttpServerReply{TestHttpServer::reply(200, reply)};
      return HttpServerReply{TestHttpServer::reply(404, "")};
    });
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    setenv("KESTRUNE_UPDATE_HOST", host.c_str(), 1);
    setenv("KESTRUNE_CRASH_HOST", host.c_str(), 1);
    endpoints_reload();
  }
  void TearDown() override {
    set_update_key_for_test(nullptr);
    unsetenv("KESTRUNE_UPDATE_HOST");
    unsetenv("KESTRUNE_CRASH_HOST");
    endpoints_reload();
    app::use_window_calls(nullptr);
    LoopTest::TearDown();
  }

  std::string offer(const std::string& signature, const char* message = nullptr) {
    return test::update_offer_reply(server->url("/new"), sha, int64_t(program.size()), signature,
                                    true, message);
  }
  void check(int mode, const std::u16string& exe) {
    start_update_check(mode);
    ASSERT_TRUE(run_until([] { return update_check_pending(); }, 500));
    handle_update_reply(ui, exe);
  }

  test::TempDir tmp;
  std::unique_ptr<TestHttpServer> server;
  std::string program, sha, sig;
  std::string reply;  // read by the server's thread while a request runs
  WindowUpdateUi ui{count_exit_request};
  std::vector<Box> boxes;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  ModalWatcher watcher{[this](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return static_cast<QDialog*>(w)->reject();
    boxes.push_back({box->text().toStdU16String(), box->icon(), box->standardButtons()});
    if (QAbstractButton* b = box->button(answer))
      b->click();
    else
      box->button(QMessageBox::Ok)->click();
  }};
};

// Each message of the check is a box of its own with the icon and buttons it calls for; a
// copy of the program that the user cannot replace gets the reply's message but no offer.
TEST_F(WindowServicesTest, UpdateCheckSpeaksThroughMessageBoxes) {
  std::string bad_sig = sig;
  bad_sig[3] ^= 1;
  const std::u16string writable = tmp.wfile("app/kestrune");
  // Root writes anywhere: for it a folder that is not there stands for one it may not write.
  const bool root = getuid() == 0;
  const std::u16string locked = root ? tmp.wfile("nowhere/kestrune") : tmp.wfile("ro/kestrune");
  tmp.write("ro/kestrune", "old");
  if (!root) {
    ASSERT_EQ(chmod(tmp.file("ro").c_str(), 0555), 0);
  }
  std::string offer_and_info = offer(sig, "Install?");
  offer_and_info.insert(offer_and_info.size() - 1, "4:info5:Hello");
  constexpr auto kYesNoCancel = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  struct Case {
    const char* what;
    std::string reply;
    int mode;
    std::u16string exe;
    QMessageBox::StandardButton answer;
    std::vector<Box> boxes;
    int32_t dw;
  } cases[] = {
      {"offer declined",
       offer(sig, "Version 1.4 is out. Install it?"),
       kUpdateManual,
       writable,
       QMessageBox::No,
       {{u"Version 1.4 is out. Install it?", QMessageBox::Question, kYesNoCancel}},
       390},
      {"information",
       "d4:info16:You are current.e",
       kUpdateManual,
       writable,
       QMessageBox::Ok,
       {{u"You are current.", QMessageBox::Information, QMessageBox::Ok}},
       0},
      {"warning",
       "d4:info5:Hello8:infotypei1ee",
       kUpdateAutomatic,
       writable,
       QMessageBox::Ok,
       {{u"Hello", QMessageBox::Warning, QMessageBox::Ok}},
       0},
      {"error",
       "d4:info5:Hello8:infotypei7ee",
       kUpdateAutomatic,
       writable,
       QMessageBox::Ok,
       {{u"Hello", QMessageBox::Critical, QMessageBox::Ok}},
       0},
      {"no server reply",
       "<html>",
       kUpdateManual,
       writable,
       QMessageBox::Ok,
       {{std::u16string(ui_text(285)), QMessageBox::Warning, QMessageBox::Ok}},
       0},
      {"wrong signature",
       offer(bad_sig),
       kUpdateManual,
       writable,
       QMessageBox::Ok,
       {{std::u16string(ui_text(291)), QMessageBox::Warning, QMessageBox::Ok}},
       0},
      {"not replaceable",
       offer_and_info,
       kUpdateManual,
       locked,
       QMessageBox::Yes,
       {{u"Hello", QMessageBox::Information, QMessageBox::Ok},
        {kUpdateNotReplaceableText, QMessageBox::Information, QMessageBox::Ok}},
       390},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply = c.reply;
    boxes.clear();
    answer = c.answer;
    g_settings.dw = 0;
    check(c.mode, c.exe);
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(wide_to_utf8(boxes[i].text), wide_to_utf8(c.boxes[i].text));
      EXPECT_EQ(boxes[i].icon, c.boxes[i].icon);
      EXPECT_EQ(boxes[i].buttons, c.boxes[i].buttons);
    }
    EXPECT_EQ(g_settings.dw, c.dw);
    EXPECT_FALSE(update_download_running());
  }
  if (!root) chmod(tmp.file("ro").c_str(), 0755);
}

// An accepted offer whose download fails is a warning box, and nothing exits.
TEST_F(WindowServicesTest, FailedUpdateDownloadIsAWarningBox) {
  reply = offer(sig, "Install?");
  answer = QMessageBox::Yes;
  check(kUpdateManual, tmp.wfile("app/kestrune"));
  ASSERT_TRUE(update_download_running());
  ASSERT_TRUE(run_until([] { return update_download_pending(); }, 500));
  handle_update_download(ui, tmp.wfile("app/kestrune"));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, std::u16string(ui_text(286)));
  EXPECT_EQ(boxes[1].icon, QMessageBox::Warning);
  EXPECT_EQ(g_exit_requests, 0);
  EXPECT_FALSE(update_download_running());
}

// The recovery start's question: Yes sends the report once (and a refused upload is an error
// box, once), No sends nothing.
TEST_F(WindowServicesTest, CrashReportIsSentOnlyOnYes) {
  const std::string report = "*** Kestrune Crash Report ***\r\n";
  tmp.write("app/380-kestrune.1a2b.dmp", report);
  const std::u16string dump = tmp.wfile("app/380-kestrune.1a2b.dmp");

  answer = QMessageBox::No;
  ask_crash_upload_in_window(dump);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, crash_submit_question(dump));
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server->requests().empty());

  answer = QMessageBox::Yes;
  ask_crash_upload_in_window(dump);
  ASSERT_TRUE(wait_until([&] {
    services_tick(ui);
    return boxes.size() == 3;
  }));
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].target, kCrashUploadPath);
  EXPECT_EQ(server->requests()[0].body, report);
  EXPECT_EQ(boxes[2].text, u"Unable to send crash report to server:\r\nError 404 : Status");
  EXPECT_EQ(boxes[2].icon, QMessageBox::Critical);
  services_tick(ui);
  EXPECT_EQ(boxes.size(), 3u);
}

}  // namespace
}  // namespace ke
