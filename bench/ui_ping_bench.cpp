// How quickly the window's GUI thread answers while the engine does heavy disk work: the
// main window runs in this process over the real engine (network on loopback), a 2 GiB
// torrent is hash-checked and then, complete, moved to the folder for completed downloads.
// Meanwhile another thread posts a ping through the window's queued-call path every 50 ms;
// the time until the GUI thread runs it is that ping's latency. Goal: every ping within
// 100 ms. Reports median, 95th percentile and worst, per phase.
//
//   build-bench/bench/ui_ping_bench
//   BENCH_DIR=/data/b SIZE_MIB=512 MOVE_DIR=/other/fs build-bench/bench/ui_ping_bench
//
// The data (one file of random bytes) and its .torrent are generated once under BENCH_DIR
// (default /tmp/kestrune-bench-ping) and reused. The move goes to MOVE_DIR (default
// /dev/shm/kestrune-bench-ping when /dev/shm exists, so the move copies across file
// systems rather than renaming); the file is put back afterwards, outside the measurement.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/text.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/qt/main_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/torrent_list.h"
#include "ui/qt/window_program.h"
#include "ui/torrent_commands.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ke {
namespace {

constexpr uint64_t kPiece = 1 << 20;
constexpr auto kPingPeriod = std::chrono::milliseconds(50);
constexpr double kGoalMs = 100;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string bstr(const std::string& s) {
  return std::to_string(s.size()) + ":" + s;
}

// The data file and its single-file .torrent, made when missing or of another size.
bool prepare(const fs::path& data, const fs::path& torrent, uint64_t size) {
  std::error_code ec;
  if (fs::file_size(data, ec) == size && fs::exists(torrent)) return true;
  fs::create_directories(data.parent_path());
  std::fprintf(stderr, "generating %s (%llu MiB) and its .torrent\n", data.c_str(),
               (unsigned long long)(size >> 20));
  std::ofstream out(data, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(12345);
  std::vector<uint64_t> block(kPiece / 8);
  std::string pieces;
  for (uint64_t done = 0; done < size; done += kPiece) {
    for (uint64_t& w : block) w = random();
    const size_t n = size_t(std::min<uint64_t>(kPiece, size - done));
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
    uint8_t digest[kSha1Size];
    sha1_digest(block.data(), n, digest);
    pieces.append(reinterpret_cast<const char*>(digest), kSha1Size);
  }
  out.close();
  if (!out) return false;
  std::ofstream t(torrent, std::ios::binary | std::ios::trunc);
  t << "d8:announce" << bstr("http://127.0.0.1:1/announce") << "4:infod6:lengthi" << size
    << "e4:name" << bstr(data.filename().string()) << "12:piece lengthi" << kPiece << "e6:pieces"
    << bstr(pieces) << "ee";
  return bool(t);
}

// A move left over from an interrupted run, or this run's: the file goes back to `home`.
void put_back(const fs::path& moved, const fs::path& home) {
  std::error_code ec;
  if (!fs::exists(moved, ec)) return;
  fs::rename(moved, home, ec);
  if (ec) {
    fs::copy_file(moved, home, fs::copy_options::overwrite_existing);
    fs::remove(moved);
  }
}

struct Stats {
  size_t count = 0;
  double median = 0, p95 = 0, worst = 0;
  size_t late = 0;  // above the goal
};

Stats stats_of(std::vector<double> ms) {
  Stats s;
  s.count = ms.size();
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  s.median = ms[ms.size() / 2];
  s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  s.worst = ms.back();
  s.late = size_t(std::count_if(ms.begin(), ms.end(), [](double v) { return v > kGoalMs; }));
  return s;
}

void print(const char* phase, double seconds, const std::vector<double>& ms) {
  const Stats s = stats_of(ms);
  std::printf("%-8s %6.1f s  %4zu pings  median %6.2f ms  p95 %6.2f ms  worst %7.2f ms  over %g ms: %zu\n",
              phase, seconds, s.count, s.median, s.p95, s.worst, kGoalMs, s.late);
}

enum Phase { kChecking, kMoving, kDone };

int run(int argc, char** argv) {
  const fs::path dir = env_or("BENCH_DIR", "/tmp/kestrune-bench-ping");
  const uint64_t size = std::stoull(env_or("SIZE_MIB", "2048")) << 20;
  const fs::path move_dir =
      env_or("MOVE_DIR", fs::is_directory("/dev/shm") ? "/dev/shm/kestrune-bench-ping"
                                                      : (dir / "moved").string());
  const fs::path data = dir / "data" / "payload.bin";
  const fs::path torrent = dir / "payload.torrent";
  put_back(move_dir / data.filename(), data);
  if (!prepare(data, torrent, size)) {
    std::fprintf(stderr, "cannot write %s\n", data.c_str());
    return 1;
  }
  fs::create_directories(move_dir);
  const fs::path settings = dir / "settings";
  fs::remove_all(settings);
  fs::create_directories(settings);

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  EngineConfig config;
  config.settings_dir = u16(settings.string());
  config.settings = {{"bind_port", "0"},
                     {"net.bind_ip", "127.0.0.1"},
                     {"upnp", "0"},
                     {"dht", "0"},
                     {"torrents_start_stopped", "1"},
                     {"dir_completed_download_flag", "1"},
                     {"move_if_defdir", "0"},
                     {"dir_completed_download", move_dir.string()}};
  std::u16string error;
  if (engine_start(config, &error) != 0) {
    std::fprintf(stderr, "engine: %s\n", wide_to_utf8(error).c_str());
    return 1;
  }
  g_settings.check_assoc_on_start = 0;
  g_settings.check_update = 0;
  g_settings.confirm_exit = 0;

  int status = 0;
  {
    WindowHost host;
    host.title = u"Kestrune";
    MainWindow window(host);
    window.place_and_show();

    TorrentId id{};
    bool existing = false;
    if (!engine_add_torrent_quiet(u16(torrent.string()),
                                  u16(data.parent_path().string()), &id, &existing)) {
      std::fprintf(stderr, "the torrent was not added\n");
      return 1;
    }

    // Shown selected, so the General page (with its piece bars) refreshes too.
    window.refresh();
    window.view()->torrent_list()->select({id});

    // GUI thread only: the phase and the samples of each phase.
    Phase phase = kChecking;
    std::vector<double> samples[kDone];
    Clock::time_point phase_start = Clock::now();
    double seconds[kDone] = {};

    std::atomic<bool> stop{false};
    std::thread pinger([&] {
      auto next = Clock::now();
      while (!stop) {
        const Clock::time_point sent = Clock::now();
        window.post([sent, &phase, &samples] {
          if (phase == kDone) return;
          samples[phase].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        });
        next += kPingPeriod;
        std::this_thread::sleep_until(next);
      }
    });

    const std::u16string moved_path = u16((move_dir / data.filename()).string());
    const auto next_phase = [&](Phase to) {
      seconds[phase] = std::chrono::duration<double>(Clock::now() - phase_start).count();
      phase_start = Clock::now();
      phase = to;
    };
    (void)engine_act(id, TorrentAction::kRecheck);
    QTimer watch;
    int polls = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      TorrentSnapshot s;
      if (!engine_snapshot(id, &s, phase == kMoving)) {
        status = 1;
        app.quit();
        return;
      }
      if (++polls % 50 == 0)
        std::fprintf(stderr, "%s: %u of %u pieces checked, %u verified\n",
                     phase == kChecking ? "checking" : "moving", s.checked, s.num_pieces,
                     s.num_have);
      if (phase == kChecking && !s.checking) {
        if (!s.complete) {
          std::fprintf(stderr, "the check found %u of %u pieces\n", s.num_have, s.num_pieces);
          status = 1;
          app.quit();
          return;
        }
        // Started the way the user starts it (the selected torrent, "Start"), it is
        // complete: the engine moves the data to the completed folder.
        next_phase(kMoving);
        window.run_command(kCmdStart);
      } else if (phase == kMoving && !s.files.empty() && s.files[0].disk_path == moved_path &&
                 !fs::exists(data)) {
        next_phase(kDone);
        app.quit();
      }
    });
    watch.start(20);
    app.exec();
    stop = true;
    pinger.join();

    std::printf("ui_ping_bench: %llu MiB, a ping every %lld ms through the window's queued calls\n",
                (unsigned long long)(size >> 20), (long long)kPingPeriod.count());
    print("recheck", seconds[kChecking], samples[kChecking]);
    print("move", seconds[kMoving], samples[kMoving]);
    std::vector<double> all = samples[kChecking];
    all.insert(all.end(), samples[kMoving].begin(), samples[kMoving].end());
    print("all", seconds[kChecking] + seconds[kMoving], all);
    (void)engine_remove({id}, false, false);
  }
  (void)engine_stop();
  put_back(move_dir / data.filename(), data);
  return status;
}

}  // namespace
}  // namespace ke

int main(int argc, char** argv) {
  return ke::run(argc, argv);
}
