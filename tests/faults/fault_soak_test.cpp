// The program killed with SIGKILL thirty times at random moments: while it downloads from a
// local seeder, while it checks data whose files changed behind its back, and while its
// exit routine saves its state. After every kill: each state file that exists decodes, and
// every piece that resume.dat lets skip its check hashes correctly on disk. At the end the
// download completes with the seeder's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "bencode/bencode.h"
#include "session/control_socket.h"
#include "tests/app/program_instance.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kPiece = 65536;
constexpr size_t kDataSize = 24u << 20;
constexpr int kRuns = 30;

enum Moment { kDownloading, kChecking, kSavingAtExit };

class FaultSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = random_bytes(kDataSize, 7);
    seeder_port_ = free_port();
    // The seeder lives at an address of its own: peers are known by address, and two
    // programs on one address would be one peer to each other.
    const std::string tracker =
        "http://127.0.0.2:" + std::to_string(seeder_port_) + "/announce";
    dir_.write("src/soak.bin", data_);
    dir_.write("in/soak.torrent", make_torrent("soak.bin", data_, tracker, kPiece));
    dir_.write("dl/.keep", "");
    dir_.write("seeder/.keep", "");
    ASSERT_EQ(mkdir(dir_.file("cfg").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(settings().c_str(), 0700), 0);
    dir_.write("cfg/kestrune/settings.dat",
               "d9:bind_porti0e3:dhti0e11:net.bind_ip9:127.0.0.14:upnpi0ee");
  }

  std::string settings() const { return dir_.file("cfg/kestrune"); }

  RunResult remote(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kestrune_tool("kestrune-remote"), "--socket",
                                     settings() + "/" + kAutomationSocketName};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, 60);
  }

  bool list_shows(const std::string& text, int tries) {
    for (int i = 0; i < tries; ++i) {
      if (remote({"list"}).out.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Every state file present decodes as a whole.
  void expect_state_files_readable() {
    for (const char* name : {"settings.dat", "resume.dat", "rss.dat", "dht.dat"}) {
      const std::string path = settings() + "/" + name;
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) continue;
      const std::string bytes = dir_.read(std::string("cfg/kestrune/") + name);
      EXPECT_FALSE(bytes.empty()) << name << " is empty";
      BencValue v;
      EXPECT_TRUE(bdecode_all(bytes.data(), bytes.size(), &v)) << name << " does not decode";
    }
  }

  // Pieces that a valid resume entry marks verified are trusted without a check at the
  // next start: each must hash correctly in the data on disk.
  void expect_trusted_pieces_good() {
    const std::string bytes = dir_.read("cfg/kestrune/resume.dat");
    if (bytes.empty()) return;
    BencValue resume;
    ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &resume));
    const std::string disk = dir_.read("dl/soak.bin");
    for (size_t e = 0; e < resume.count; ++e) {
      const BencValue& entry = resume.entries[e].value;
      if (dict_get_int64(&entry, "valid", 0) == 0) continue;
      size_t n = 0;
      const char* have = dict_get_string(&entry, "have", &n);
      ASSERT_NE(have, nullptr);
      for (size_t p = 0; p * kPiece < data_.size() && p / 8 < n; ++p) {
        if (!((uint8_t(have[p / 8]) >> (p & 7)) & 1)) continue;
        const size_t at = p * kPiece;
        const size_t len = std::min(kPiece, data_.size() - at);
        ASSERT_GE(disk.size(), at + len) << "trusted piece " << p << " lies past the file";
        ASSERT_EQ(std::memcmp(disk.data() + at, data_.data() + at, len), 0)
            << "trusted piece " << p << " holds other bytes";
      }
    }
  }

  // Moves the data file's time so the resume entry no longer matches: the next start checks.
  void touch_data(int run) {
    const std::string path = dir_.file("dl/soak.bin");
    timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec += run + 1;
    times[1] = times[0];
    (void)utimes(path.c_str(), times);
  }

  TempDir dir_;
  std::string data_;
  uint16_t seeder_port_ = 0;
};

TEST_F(FaultSoak, KilledAtRandomMomentsLosesNothing) {
  // The seeder runs the swarm's tracker and sends at a bounded rate, so the download spans
  // many runs.
  Instance seeder(dir_.file("seeder"),
                  {"download", "--seed", dir_.file("in/soak.torrent"), dir_.file("src"),
                   "--bind", "127.0.0.2", "--port", std::to_string(seeder_port_), "--set",
                   "bt.enable_tracker=1", "--set", "max_ul_rate=2048"},
                  kestrune_tool("kestrune-cli"));
  ASSERT_TRUE(seeder.wait_ready(30s, "listening:")) << seeder.err();

  const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int run = 0; run < kRuns; ++run) {
    const Moment moment = Moment(run % 3);
    SCOPED_TRACE("run " + std::to_string(run) + ", moment " + std::to_string(moment));
    if (moment == kChecking) touch_data(run);
    Instance app(dir_.file("cfg"), {"/AUTOMATION"});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    if (run == 0) {
      ASSERT_EQ(remote({"add", dir_.file("in/soak.torrent"), "--dir", dir_.file("dl")}).status, 0);
      // An added torrent reaches resume.dat within a second.
      for (int i = 0; i < 50 && dir_.read("cfg/kestrune/resume.dat").empty(); ++i)
        std::this_thread::sleep_for(100ms);
    }
    // The saved list loads again after every kill.
    ASSERT_TRUE(list_shows("soak.bin", 100)) << app.err();
    const int wait_ms = moment == kChecking ? int(random() % 400) : 200 + int(random() % 2300);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (moment == kSavingAtExit) {
      app.signal(SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    }
    app.signal(SIGKILL);
    (void)app.wait_exit(10);
    expect_state_files_readable();
    expect_trusted_pieces_good();
    if (HasFatalFailure()) return;
  }

  Instance app(dir_.file("cfg"), {"/AUTOMATION"});
  ASSERT_TRUE(app.wait_ready()) << app.err();
  EXPECT_TRUE(list_shows("100.0%", 1200)) << remote({"list"}).out << app.err();
  EXPECT_TRUE(dir_.read("dl/soak.bin") == data_) << "the downloaded data differs";
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(app.wait_exit(15), 0);
  seeder.signal(SIGINT);
}

}  // namespace
}  // namespace ke::test
