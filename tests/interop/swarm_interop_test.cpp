// `kestrune-cli download` in a swarm on loopback with the clients people run
// (python3-libtorrent, aria2, transmission-daemon): it downloads from each of them and from
// all of them at once, and each of them downloads from it seeding. Every peer has its own
// fresh 127.x.y.z address and port, since partners remember a finished peer by address.
// Kestrune dials every partner (--peer): no tracker is needed, and Transmission never dials
// loopback peers itself. A case whose partner is not installed is skipped.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

constexpr int kWait = 60;  // seconds, for any one step

enum class Kind { kLibtorrent, kAria2, kTransmission };

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::kLibtorrent: return "libtorrent";
    case Kind::kAria2: return "aria2";
    case Kind::kTransmission: return "transmission";
  }
  return "";
}

// One partner program, seeding `dir` or downloading into it, listening on its endpoint.
class Partner {
 public:
  Partner(Kind kind, const TempDir& tmp) : kind_(kind), tmp_(tmp), at_(fresh_endpoint()) {}
  ~Partner() {
    if (kind_ == Kind::kTransmission) daemon_.stop(SIGTERM, 5);
    process_.stop(SIGTERM, 5);
  }

  [[nodiscard]] const Endpoint& endpoint() const { return at_; }

  // "" when the partner can run here, else why not.
  static std::string missing(Kind kind) {
    switch (kind) {
      case Kind::kLibtorrent:
        return python_with("libtorrent").empty() ? "python3-libtorrent not installed" : "";
      case Kind::kAria2: return find_program("aria2c").empty() ? "aria2c not installed" : "";
      case Kind::kTransmission:
        return find_program("transmission-daemon").empty() ||
                       find_program("transmission-remote").empty()
                   ? "transmission-daemon not installed"
                   : "";
    }
    return "";
  }

  // Starts it seeding the data under `dir` (or downloading into `dir`) and waits until it
  // listens with its data checked.
  bool start(bool seed, const std::string& torrent, const std::string& dir) {
    seed_ = seed;
    const std::string name = kind_name(kind_) + (seed ? "-seed" : "-get");
    log_ = tmp_.file(name + ".log");
    switch (kind_) {
      case Kind::kLibtorrent: {
        tmp_.write("lt_peer.py", kLibtorrentPeer);
        return process_.start({python_with("libtorrent"), tmp_.file("lt_peer.py"),
                               seed ? "seed" : "get", torrent, dir, at_.ip,
                               std::to_string(at_.port)},
                              log_) &&
               process_.wait_for("ready", kWait);
      }
      case Kind::kAria2: {
        std::vector<std::string> argv = {
            "aria2c", "--no-conf=true", "--disable-ipv6=true", "--enable-dht=false",
            "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
            "--file-allocation=none", "--auto-save-interval=0", "--summary-interval=0",
            "--interface=" + at_.ip, "--listen-port=" + std::to_string(at_.port),
            "--dir=" + dir};
        if (seed) {
          argv.insert(argv.end(),
                      {"--bt-seed-unverified=true", "--seed-ratio=0.0", "--seed-time=10"});
        } else {
          argv.emplace_back("--seed-time=0");
        }
        argv.push_back(torrent);
        return process_.start(argv, log_) && process_.wait_for("listening on TCP port", kWait);
      }
      case Kind::kTransmission: return start_transmission(torrent, dir);
    }
    return false;
  }

  // Waits until a download is complete.
  bool wait_done() {
    switch (kind_) {
      case Kind::kLibtorrent: return process_.wait_for("done", kWait);
      case Kind::kAria2: return process_.wait_exit(kWait) == 0;
      case Kind::kTransmission: return wait_transmission_complete();
    }
    return false;
  }

  [[nodiscard]] std::string log() const {
    return kind_ == Kind::kTransmission ? daemon_.log() + process_.log() : process_.log();
  }

 private:
  bool start_transmission(const std::string& torrent, const std::string& dir) {
    const std::string config = kind_name(kind_) + (seed_ ? "-seed" : "-get") + "-config";
    rpc_ = "127.0.0.1:" + std::to_string(fresh_endpoint().port);
    const std::string rpc_port = rpc_.substr(rpc_.find(':') + 1);
    tmp_.write(config + "/settings.json",
               "{\"bind-address-ipv4\": \"" + at_.ip + "\", \"peer-port\": " +
                   std::to_string(at_.port) +
                   ", \"peer-port-random-on-start\": false, \"rpc-bind-address\": "
                   "\"127.0.0.1\", \"rpc-port\": " +
                   rpc_port +
                   ", \"rpc-authentication-required\": false, \"rpc-whitelist\": "
                   "\"127.0.0.1\", \"dht-enabled\": false, \"lpd-enabled\": false, "
                   "\"pex-enabled\": false, \"port-forwarding-enabled\": false, "
                   "\"utp-enabled\": false, \"download-dir\": \"" +
                   dir +
                   "\", \"incomplete-dir-enabled\": false, \"ratio-limit-enabled\": false, "
                   "\"message-level\": 1}\n");
    if (!daemon_.start({"transmission-daemon", "-f", "-g", tmp_.file(config)}, log_)) return false;
    bool up = false;
    for (int i = 0; i < kWait * 10 && !up; ++i) {
      up = run_program({"transmission-remote", rpc_, "-l"}, 10).status == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) return false;
    RunResult added = run_program({"transmission-remote", rpc_, "-a", torrent, "-w", dir}, kWait);
    if (added.status != 0) return false;
    // A seeder checks its data on adding: it is ready once it has all of it.
    return !seed_ || wait_transmission_complete();
  }

  bool wait_transmission_complete() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWait);
    while (std::chrono::steady_clock::now() < deadline) {
      RunResult info = run_program({"transmission-remote", rpc_, "-t", "1", "-i"}, 10);
      if (info.out.find("Percent Done: 100%") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  Kind kind_;
  const TempDir& tmp_;
  Endpoint at_;
  bool seed_ = false;
  std::string log_, rpc_;
  Background process_, daemon_;
};

// A multi-file torrent of about 3 MiB in 64 KiB pieces: a file boundary inside a block
// (100 000 bytes), a zero-length file between two others, a last piece shorter than the rest.
class SwarmInterop : public TempDirTest {
 protected:
  void SetUp() override {
    files_ = {{"Set/a.bin", random_bytes(100000, 11)},
              {"Set/a0.bin", ""},
              {"Set/b.bin", random_bytes(3000001, 12)},
              {"Set/c.bin", random_bytes(50000, 13)}};
    for (const auto& [name, bytes] : files_) tmp.write("seed/" + name, bytes);
    torrent_ = tmp.file("set.torrent");
    const std::string python = python_with("libtorrent");
    RunResult made;
    if (!python.empty()) {
      tmp.write("make.py", kLibtorrentMake);
      made = run_program({python, tmp.file("make.py"), tmp.file("seed/Set"), torrent_, "65536"});
    } else if (!find_program("mktorrent").empty()) {
      made = run_program({"mktorrent", "-l", "16", "-o", torrent_, tmp.file("seed/Set")});
    } else {
      GTEST_SKIP() << "neither python3-libtorrent nor mktorrent to make the torrent";
    }
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // Starts `kestrune-cli download` on a fresh address, dialling `peers`.
  void start_kestrune(Background* kestrune, const std::string& dir, bool seed,
                      const std::vector<const Partner*>& peers) {
    const Endpoint self = fresh_endpoint();
    std::vector<std::string> argv = {kestrune_cli(), "download", torrent_, dir, "--bind", self.ip,
                                     "--port", std::to_string(self.port)};
    if (seed) argv.emplace_back("--seed");
    for (const Partner* p : peers) argv.insert(argv.end(), {"--peer", p->endpoint().text()});
    ASSERT_TRUE(kestrune->start(argv, tmp.file(seed ? "kestrune-seed.log" : "kestrune-get.log")));
    ASSERT_TRUE(kestrune->wait_for("listening: " + self.text(), kWait)) << kestrune->log();
  }

  // The downloaded files under `dir` are the seeder's, byte for byte; `empty_files` says
  // whether the zero-length file must be there too.
  void expect_same_data(const std::string& dir, bool empty_files = true) {
    for (const auto& [name, bytes] : files_) {
      if (bytes.empty() && !empty_files) continue;
      EXPECT_TRUE(tmp.exists(dir + "/" + name)) << name;
      EXPECT_TRUE(tmp.read(dir + "/" + name) == bytes) << name << " differs";
    }
  }

  std::vector<std::pair<std::string, std::string>> files_;
  std::string torrent_;
};

class SwarmWithPartner : public SwarmInterop, public ::testing::WithParamInterface<Kind> {};

TEST_P(SwarmWithPartner, KestruneDownloadsFromPartner) {
  if (const std::string why = Partner::missing(GetParam()); !why.empty()) GTEST_SKIP() << why;
  Partner seeder(GetParam(), tmp);
  ASSERT_TRUE(seeder.start(true, torrent_, tmp.file("seed"))) << seeder.log();
  Background kestrune;
  start_kestrune(&kestrune, tmp.file("got"), false, {&seeder});
  ASSERT_EQ(kestrune.wait_exit(kWait), 0) << kestrune.log() << seeder.log();
  EXPECT_NE(kestrune.log().find("complete: Set 3150001 bytes"), std::string::npos)
      << kestrune.log();
  expect_same_data("got");
}

TEST_P(SwarmWithPartner, PartnerDownloadsFromKestrune) {
  if (const std::string why = Partner::missing(GetParam()); !why.empty()) GTEST_SKIP() << why;
  Partner leecher(GetParam(), tmp);
  ASSERT_TRUE(leecher.start(false, torrent_, tmp.file("got"))) << leecher.log();
  Background kestrune;
  start_kestrune(&kestrune, tmp.file("seed"), true, {&leecher});
  ASSERT_TRUE(leecher.wait_done()) << leecher.log() << kestrune.log();
  // Seeding ends cleanly on SIGTERM.
  EXPECT_EQ(kestrune.stop(SIGTERM), 0) << kestrune.log();
  expect_same_data("got", false);
}

INSTANTIATE_TEST_SUITE_P(Partners, SwarmWithPartner,
                         ::testing::Values(Kind::kLibtorrent, Kind::kAria2, Kind::kTransmission),
                         [](const auto& info) { return kind_name(info.param); });

TEST_F(SwarmInterop, KestruneDownloadsFromAllPartnersAtOnce) {
  std::vector<std::unique_ptr<Partner>> seeders;
  std::vector<const Partner*> peers;
  for (Kind kind : {Kind::kLibtorrent, Kind::kAria2, Kind::kTransmission}) {
    if (const std::string why = Partner::missing(kind); !why.empty()) GTEST_SKIP() << why;
    seeders.push_back(std::make_unique<Partner>(kind, tmp));
    ASSERT_TRUE(seeders.back()->start(true, torrent_, tmp.file("seed"))) << seeders.back()->log();
    peers.push_back(seeders.back().get());
  }
  Background kestrune;
  start_kestrune(&kestrune, tmp.file("got"), false, peers);
  ASSERT_EQ(kestrune.wait_exit(kWait), 0) << kestrune.log();
  expect_same_data("got");
}

}  // namespace
}  // namespace ke::test
