// The program run as a user would run it: an instance without a window in a temporary
// settings folder, driven by kestrune-remote; the hand-off of a second start; a second
// start facing an instance that never answers; a client of another user; malformed
// messages; shutdown by request and by SIGTERM.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/sha1.h"
#include "session/control_socket.h"
#include "tests/app/program_instance.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke::test {
namespace {

using namespace std::chrono_literals;

// The exit routine's bound is 10 s; a little more for a loaded machine.
constexpr int kExitBoundSeconds = 15;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = random_bytes(70000, 11);
    dir_.write("data/movie.bin", data_);
    dir_.write("in/movie.torrent", make_torrent("movie.bin", data_));
    ASSERT_EQ(mkdir(dir_.file("cfg").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(settings().c_str(), 0700), 0);
    // Loopback only, any free port, and no gateway search on the network outside.
    dir_.write("cfg/kestrune/settings.dat", "d9:bind_porti0e11:net.bind_ip9:127.0.0.14:upnpi0ee");
  }

  std::string config_home() const { return dir_.file("cfg"); }
  std::string settings() const { return dir_.file("cfg/kestrune"); }
  std::string socket(bool automation) const {
    return settings() + "/" + (automation ? kAutomationSocketName : kInstanceSocketName);
  }

  RunResult remote(const std::vector<std::string>& args, bool automation = true) {
    std::vector<std::string> argv = {kestrune_tool("kestrune-remote"), "--socket",
                                     socket(automation)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, 60);
  }

  // Waits until `list` shows `text` (adds and checks finish in the background).
  bool list_shows(const std::string& text, bool automation = true, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
      if (remote({"list"}, automation).out.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  int32_t raw(uint32_t code, const std::vector<uint8_t>& payload) {
    int32_t result = 12345;
    EXPECT_EQ(
        send_control_message(socket(true), code, payload.data(), payload.size(), 10000, &result),
        SendStatus::kAnswered);
    return result;
  }

  TempDir dir_;
  std::string data_;
};

TEST_F(ProgramTest, AutomationInstanceAddsListsActsAndExits) {
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  struct stat st {};
  ASSERT_EQ(stat(socket(true).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Relative paths are made absolute by kestrune-remote.
  const std::string torrent = dir_.file("in/movie.torrent");
  RunResult r = remote({"add", torrent, "--dir", dir_.file("data")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  // A duplicate gives the handle of the torrent already listed.
  EXPECT_EQ(remote({"add", torrent}).out, "1\n");
  r = remote({"add", dir_.file("in/missing.torrent")});
  EXPECT_EQ(r.status, 1);
  // The .torrent is kept in the settings folder.
  EXPECT_EQ(dir_.read("cfg/kestrune/movie.torrent"), dir_.read("in/movie.torrent"));

  ASSERT_TRUE(list_shows("100.0%")) << remote({"list"}).out;
  r = remote({"--json", "list"});
  EXPECT_NE(r.out.find("{\"handle\": 1, \"name\": \"movie.bin\", \"size\": 70000, \"done\": 100.0"),
            std::string::npos)
      << r.out;

  EXPECT_EQ(remote({"stop", "1"}).status, 0);
  EXPECT_TRUE(list_shows("stopped"));
  EXPECT_EQ(remote({"start", "1"}).status, 0);
  r = remote({"stop", "1", "99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("99: no torrent has that handle"), std::string::npos) << r.err;
  EXPECT_EQ(remote({"stop", "x"}).status, 64);

  EXPECT_EQ(remote({"get", "no.such.key"}).status, 1);
  EXPECT_EQ(remote({"set", "max_ul_rate", "30"}).status, 0);
  EXPECT_EQ(remote({"apply"}).status, 0);
  EXPECT_EQ(remote({"get", "max_ul_rate"}).out, "30\n");
  EXPECT_EQ(remote({"--json", "get", "max_ul_rate"}).out,
            "{\"key\": \"max_ul_rate\", \"value\": \"30\"}\n");

  // Remove takes the data and the kept .torrent with it.
  EXPECT_EQ(remote({"remove", "1"}).status, 0);
  EXPECT_EQ(remote({"remove", "1"}).status, 1);
  for (int i = 0; i < 100 && access(dir_.file("data/movie.bin").c_str(), F_OK) == 0; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(access(dir_.file("data/movie.bin").c_str(), F_OK), 0);
  EXPECT_EQ(remote({"--json", "list"}).out, "[]\n");

  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
  EXPECT_NE(access(socket(true).c_str(), F_OK), 0) << "the socket file goes at exit";
  EXPECT_EQ(remote({"list"}).status, 69);

  // Settings survive a restart.
  Instance again(config_home(), {"--automation"});
  ASSERT_TRUE(again.wait_ready()) << again.err();
  EXPECT_EQ(remote({"get", "max_ul_rate"}).out, "30\n");
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(again.wait_exit(kExitBoundSeconds), 0) << again.err();
}

// SIGTERM runs the exit routine, bounded while the tracker of a running torrent accepts
// the announce and never answers; the request is cancelled and freed, so a sanitizer build
// finds no leak (it would end the program with another status).
TEST_F(ProgramTest, ExitIsBoundedAndCleanWhileTheTrackerStalls) {
  TestHttpServer stalled([](const HttpServerRequest&) { return TestHttpServer::silent(); });
  dir_.write("in/stalled.torrent", make_torrent("movie.bin", data_, stalled.url("/announce")));
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  EXPECT_EQ(remote({"add", dir_.file("in/stalled.torrent"), "--dir", dir_.file("data")}).status, 0);
  EXPECT_EQ(remote({"start", "1"}).status, 0);
  for (int i = 0; i < 200 && stalled.requests().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(stalled.requests().empty()) << "the announce never came";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0) << app.err();
  EXPECT_EQ(app.err().find("LeakSanitizer"), std::string::npos) << app.err();
}

TEST_F(ProgramTest, AddsFromUrlAndTheAutoloadFolder) {
  const std::string torrent = dir_.read("in/movie.torrent");
  TestHttpServer server([&](const HttpServerRequest&) {
    return HttpServerReply{TestHttpServer::reply(200, torrent)};
  });
  ASSERT_NE(server.port(), 0);
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  RunResult r = remote({"add", server.url("/get/movie.torrent"), "--dir", dir_.file("data")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(list_shows("movie.bin")) << app.err();
  EXPECT_EQ(remote({"remove", "1"}).status, 0);

  // The auto-load folder: each .torrent is added into the default folder and renamed.
  dir_.write("auto/.keep", "");
  dir_.write("data2/movie.bin", data_);
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"dir_active_download_flag", "1"},
                                                        {"dir_active_download", dir_.file("data2")},
                                                        {"dir_autoload", dir_.file("auto")},
                                                        {"dir_autoload_flag", "1"}})
    ASSERT_EQ(remote({"set", key, value}).status, 0) << key;
  ASSERT_EQ(remote({"apply"}).status, 0);
  dir_.write("auto/movie.torrent", torrent);
  EXPECT_TRUE(list_shows("100.0%")) << app.err();
  for (int i = 0; i < 50 && access(dir_.file("auto/movie.torrent.loaded").c_str(), F_OK); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(access(dir_.file("auto/movie.torrent.loaded").c_str(), F_OK), 0);
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

TEST_F(ProgramTest, RestartKeepsTorrentsAndProgress) {
  {
    Instance app(config_home(), {"/AUTOMATION"});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    ASSERT_EQ(remote({"add", dir_.file("in/movie.torrent"), "--dir", dir_.file("data")}).status, 0);
    ASSERT_TRUE(list_shows("100.0%"));
    ASSERT_EQ(remote({"stop", "1"}).status, 0);
    ASSERT_TRUE(list_shows("stopped"));
    app.signal(SIGINT);
    ASSERT_EQ(app.wait_exit(kExitBoundSeconds), 0);
  }
  EXPECT_NE(dir_.read("cfg/kestrune/resume.dat"), "");
  Instance again(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(again.wait_ready()) << again.err();
  const RunResult r = remote({"--json", "list"});
  EXPECT_NE(r.out.find("\"name\": \"movie.bin\", \"size\": 70000, \"done\": 100.0, "
                       "\"status\": \"stopped\""),
            std::string::npos)
      << r.out;
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(again.wait_exit(kExitBoundSeconds), 0) << again.err();
}

TEST_F(ProgramTest, DownloadsFromALocalSeeder) {
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  const uint16_t port = free_port();
  ASSERT_EQ(remote({"set", "bind_port", std::to_string(port)}).status, 0);
  ASSERT_EQ(remote({"apply"}).status, 0);
  dir_.write("dl/.keep", "");
  ASSERT_EQ(remote({"add", dir_.file("in/movie.torrent"), "--dir", dir_.file("dl")}).status, 0);
  // The seeder knows of us and connects; we learn of it no other way.
  dir_.write("seeder/.keep", "");
  Instance seeder(dir_.file("seeder"),
                  {"download", "--seed", dir_.file("in/movie.torrent"), dir_.file("data"), "--bind",
                   "127.0.0.1", "--port", "0", "--peer", "127.0.0.1:" + std::to_string(port)},
                  kestrune_tool("kestrune-cli"));
  ASSERT_TRUE(seeder.wait_ready(30s, "listening:")) << seeder.err();
  // The peer wire may pause on a request timeout now and then: give it a minute.
  EXPECT_TRUE(list_shows("100.0%", true, 500)) << remote({"list"}).out << app.err();
  EXPECT_TRUE(dir_.read("dl/movie.bin") == data_) << "the downloaded data differs";
  seeder.signal(SIGINT);
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

TEST_F(ProgramTest, RandomPortOnStartIsKept) {
  dir_.write("cfg/kestrune/settings.dat",
             "d9:bind_porti5e11:net.bind_ip9:127.0.0.118:rand_port_on_starti1e4:upnpi0ee");
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  const int port = std::atoi(remote({"get", "bind_port"}).out.c_str());
  EXPECT_GE(port, 10000);
  EXPECT_LE(port, 64999);
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
  // Saved as the setting itself.
  EXPECT_NE(dir_.read("cfg/kestrune/settings.dat").find("9:bind_porti" + std::to_string(port)),
            std::string::npos);
}

TEST_F(ProgramTest, MalformedMessagesGetTheirCode) {
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  EXPECT_EQ(raw(0x1234, {1, 2, 3}), kAutoUnknown);
  EXPECT_EQ(raw(kAutomationCode, std::vector<uint8_t>(10)), kAutoUnknown);
  EXPECT_EQ(raw(kAutomationCode, std::vector<uint8_t>(kAutomationRecordSize, 'x')), kAutoUnknown);
  EXPECT_EQ(raw(kAutomationCode, std::vector<uint8_t>(kControlMaxPayload + 1)), kAutoUnknown);
  std::vector<uint8_t> rec(kAutomationRecordSize);
  AutomationRequest q;
  q.command = 42;
  ASSERT_TRUE(encode_automation_request(q, rec.data()));
  EXPECT_EQ(raw(kAutomationCode, rec), kAutoUnknown);
  // A reply file that does not exist is never created.
  q.command = 4;
  q.reply_file = dir_.file("no-reply").substr(0, 0) + "/nonexistent/reply";
  ASSERT_TRUE(encode_automation_request(q, rec.data()));
  EXPECT_EQ(raw(kAutomationCode, rec), kAutoReplyFile);
  // A client that announces bytes and never sends them does not stop the instance.
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket(true).c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const uint8_t header[8] = {0xAA, 0x22, 0x44, 0x56, 0x34, 0x02, 0, 0};
    ASSERT_EQ(write(fd, header, sizeof header), 8);
    EXPECT_EQ(remote({"list"}).status, 0);
    close(fd);
  }
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

TEST_F(ProgramTest, SecondStartHandsItsFileOver) {
  Instance app(config_home(), {});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  // Relative names are resolved by the second start, not by the instance.
  RunResult r = run_program(
      {"sh", "-c",
       "cd '" + dir_.path() + "' && XDG_CONFIG_HOME='" + config_home() +
           "' DISPLAY= WAYLAND_DISPLAY= exec '" KESTRUNE_APP "' /DIRECTORY data in/movie.torrent"},
      30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(list_shows("movie.bin", false));
  // A start without a file only reaches the instance.
  r = run_program({"env", "XDG_CONFIG_HOME=" + config_home(), "DISPLAY=", KESTRUNE_APP}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(remote({"exit"}, false).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

TEST_F(ProgramTest, InstanceThatNeverAnswersIsReplaced) {
  // Accepts (through the backlog) and never answers.
  const int stuck = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket(false).c_str());
  ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(stuck, 4), 0);
  Instance app(config_home(), {"--directory", dir_.file("data"), dir_.file("in/movie.torrent")});
  ASSERT_TRUE(app.wait_ready(30s)) << app.err();
  EXPECT_TRUE(list_shows("movie.bin", false));
  EXPECT_EQ(remote({"exit"}, false).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
  close(stuck);
}

TEST_F(ProgramTest, ClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Instance app(config_home(), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  // Even where the file modes let another user reach the socket, the instance refuses.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(config_home().c_str(), 0755), 0);
  ASSERT_EQ(chmod(settings().c_str(), 0755), 0);
  ASSERT_EQ(chmod(socket(true).c_str(), 0777), 0);
  std::vector<uint8_t> rec(kAutomationRecordSize);
  AutomationRequest q;
  q.command = 1;  // exit
  ASSERT_TRUE(encode_automation_request(q, rec.data()));
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
      _exit(2);
    int32_t result = 0;
    const SendStatus s =
        send_control_message(socket(true), kAutomationCode, rec.data(), rec.size(), 5000, &result);
    _exit(s == SendStatus::kAnswered ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "answered a client of another user";
  // Still running and serving its own user.
  EXPECT_EQ(remote({"list"}).status, 0);
  EXPECT_NE(app.err().find("Refused a control connection"), std::string::npos) << app.err();
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
}

}  // namespace
}  // namespace ke::test
