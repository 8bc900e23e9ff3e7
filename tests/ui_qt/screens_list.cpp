// Pictures of the torrent list for people to look at: the list with torrents in several
// states and its row menu, as PNG files. Runs only when KESTRUNE_SCREENSHOTS names a folder;
// scripts/screenshots.sh calls render_list with its own folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <cstdlib>

#include "net/engine.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/support/engine_torrents.h"
#include "tests/support/temp_dir.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/torrent_list.h"
#include "ui/torrent_rows.h"

namespace ke {

namespace {

struct Sample {
  const char* name;
  uint64_t size;
  bool seed;
  const char* label;
  void (*set)(Torrent& t);
};

// One torrent in each state the list distinguishes, with believable counters.
const Sample kSamples[] = {
    {"ubuntu-24.04-desktop-amd64.iso", 6114656256, false, "linux",
     [](Torrent& t) {
       force_start(t);
       t.done_bytes = t.storage->total_size / 100 * 43;
       t.downloaded = t.done_bytes;
       t.uploaded = t.downloaded / 5;
       t.down_rate = 2350000;
       t.up_rate = 81000;
     }},
    {"debian-12.5.0-amd64-netinst.iso", 659554304, true, "linux",
     [](Torrent& t) {
       run(t);
       t.state |= kStateQueued;  // running as the queue let it
       t.uploaded = 1200000000;
       t.up_rate = 412000;
     }},
    {"Big Buck Bunny (1080p)", 928670754, false, "films",
     [](Torrent& t) {
       force_start(t);
       pause(t);
       t.done_bytes = t.storage->total_size / 10 * 7;
     }},
    {"Sintel.2010.4k.mkv", 4470028288, false, "films", [](Torrent& t) { start(t); }},
    {"archive-2019.tar", 1073741824, false, "",
     [](Torrent& t) { stop_with_error(t, u"The system cannot find the path specified."); }},
    {"dataset-images-part2.zip", 52428800, true, "", [](Torrent&) {}},
    {"podcast-episode-112.mp3", 73400320, false, "", [](Torrent& t) { t.done_bytes = 1 << 20; }},
};

}  // namespace

// Renders the list and its row menu into `out_dir` (list.png, list_menu.png), with an
// engine of its own when none runs.
void render_list(const QString& out_dir) {
  QDir().mkpath(out_dir);
  const bool own_engine = !engine_running();
  test::TempDir tmp;
  if (own_engine) {
    EngineConfig config;
    config.network = false;
    std::u16string error;
    if (engine_start(config, &error) != 0) return;
  }
  std::vector<TorrentId> ids;
  for (const Sample& s : kSamples) {
    tmp.write(
        std::string(s.name) + ".torrent",
        test::placeholder_torrent_bytes(s.name, s.size, "http://tracker.example.org/announce"));
    AddOptions options;
    options.save_path = tmp.wpath();
    options.seed = s.seed;
    TorrentId id{};
    std::u16string error;
    if (!engine_add_torrent(tmp.wfile(std::string(s.name) + ".torrent"), options, &id, &error))
      continue;
    ids.push_back(id);
    (void)engine_set_label({id}, u16(s.label));
    EngineLock lock;
    s.set(*find_torrent(id));
  }
  {
    TorrentList list;
    list.resize(1400, 220);
    list.show();
    list.refresh();
    list.select({ids.at(1)});
    list.grab().save(out_dir + "/list.png");
    QMenu menu;
    list.fill_row_menu(&menu);
    menu.resize(menu.sizeHint());  // whole, even where the screen is shorter
    menu.grab().save(out_dir + "/list_menu.png");
  }
  (void)engine_remove(ids, false, false);
  if (own_engine) engine_stop();
}

TEST(Screens, List) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  render_list(QString::fromUtf8(dir));
}

}  // namespace ke
