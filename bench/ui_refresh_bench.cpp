// One refresh of the torrent list with 1000 torrents in the engine: the row copy under the
// engine lock, the sort and the redraw of the list widget (offscreen), in GUI-thread time;
// and the engine-lock hold of the copy alone. Goals: a refresh under 10 ms, the lock held
// under 2 ms.
//
// The torrents are real .torrent files added to an engine without the network: 500 to 2000
// pieces each, a quarter complete, labels, trackers and a few known peers, sorted by a
// column that compares texts (Status) with Name as the tie-break.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/text.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/torrent_list.h"
#include "ui/torrent_rows.h"

namespace ke {
namespace {

constexpr int kTorrents = 1000;
constexpr uint32_t kPiece = 16384;

// A .torrent whose pieces are never checked against data (none is written): the digests
// only have to be there.
std::string torrent_bytes(int n, uint32_t pieces) {
  auto str = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
  const std::string announce = "http://tracker" + std::to_string(n % 7) + ".example/announce";
  return "d8:announce" + str(announce) + "4:infod6:lengthi" +
         std::to_string(uint64_t(pieces) * kPiece) + "e4:name" +
         str("torrent-" + std::to_string(n) + ".bin") + "12:piece lengthi" +
         std::to_string(kPiece) + "e6:pieces" + str(std::string(size_t(pieces) * 20, char(n))) +
         "ee";
}

class Setup {
 public:
  Setup() {
    char pattern[] = "/tmp/ke-ui-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    EngineConfig config;
    config.network = false;
    std::u16string error;
    if (engine_start(config, &error) != 0) {
      std::fprintf(stderr, "engine: %s\n", wide_to_utf8(error).c_str());
      std::exit(1);
    }
    std::vector<TorrentId> labelled;
    for (int i = 0; i < kTorrents; ++i) {
      const std::string file = dir_ + "/" + std::to_string(i) + ".torrent";
      FILE* f = std::fopen(file.c_str(), "wb");
      const std::string bytes = torrent_bytes(i, 500 + uint32_t(i * 7919) % 1500);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      AddOptions options;
      options.save_path = u16(dir_);
      options.seed = i % 4 == 0;
      TorrentId id{};
      if (!engine_add_torrent(u16(file), options, &id, &error)) {
        std::fprintf(stderr, "add: %s\n", wide_to_utf8(error).c_str());
        std::exit(1);
      }
      for (uint32_t p = 0; p < uint32_t(i % 5); ++p)
        (void)engine_add_peer(id, 0x0A000000 + uint32_t(i) * 8 + p, 6881);
      if (i % 3 == 0) labelled.push_back(id);
      if (i % 2 == 0) (void)engine_act(id, TorrentAction::kStart);
    }
    (void)engine_set_label(labelled, u"linux isos");
  }
  ~Setup() {
    engine_stop();
    std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
};

Setup* g_setup = nullptr;

// Made on first use, so that listing the benchmarks costs nothing.
Setup& setup() {
  if (!g_setup) g_setup = new Setup;
  return *g_setup;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The copy alone: the engine lock is held for the whole call and for nothing else.
void BM_RowCopyUnderLock(benchmark::State& state) {
  setup();
  std::vector<TorrentRow> rows;
  double worst = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    engine_rows(&rows, true);
    worst = std::max(worst, ms_since(t));
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = double(rows.size());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_RowCopyUnderLock)->Unit(benchmark::kMillisecond);

// The whole refresh as the timer runs it, then the redraw of the visible rows, painted
// into a pixmap as the screen would be. The argument is the list's height: 400 pixels is
// its share of a 1280 x 800 main window (the detail tabs take the lower half), 720 a list
// that fills such a screen.
void BM_Refresh(benchmark::State& state) {
  setup();
  TorrentList list;
  list.resize(1280, int(state.range(0)));
  list.view()->set_sort_state(kColStatus);
  list.refresh();
  QPixmap canvas(list.size());
  double worst = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    list.refresh();
    list.render(&canvas);
    worst = std::max(worst, ms_since(t));
  }
  state.counters["rows"] = double(list.rows().size());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_Refresh)->Arg(400)->Arg(720)->Unit(benchmark::kMillisecond);

// The parts of a refresh apart: the sort and selection pass of the view alone, and the
// painting alone.
void BM_RefreshParts(benchmark::State& state) {
  setup();
  TorrentList list;
  list.resize(1280, 720);
  list.view()->set_sort_state(kColStatus);
  list.refresh();
  QPixmap canvas(list.size());
  for (auto _ : state) {
    if (state.range(0) == 0)
      list.view()->set_rows(list.rows().size());
    else
      list.render(&canvas);
  }
  state.SetLabel(state.range(0) == 0 ? "sort" : "paint");
}
BENCHMARK(BM_RefreshParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ke

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete ke::g_setup;
  return 0;
}
