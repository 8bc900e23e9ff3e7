// The torrent maker's dialog end to end against a real downloader: a folder made into a
// .torrent through the dialog with "Start seeding" ticked is seeded at once, and a
// libtorrent peer that knows only our address downloads it whole.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "foundation/files.h"
#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/qt/dialogs/maker_dialog.h"

namespace ke::test {
namespace {

// Data whose pieces all differ.
std::string patterned(size_t n, unsigned step) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * step + i / 4093);
  return s;
}

TEST(MakerDialogInterop, LibtorrentDownloadsWhatTheDialogMadeAndSeeds) {
  const std::string python = python_with("libtorrent");
  if (python.empty()) GTEST_SKIP() << "python3-libtorrent not installed";
  TempDir tmp;
  tmp.write("src/Album/one.bin", patterned(300000, 7));
  tmp.write("src/Album/inner/two.bin", patterned(45000, 13));
  tmp.write("lt_peer.py", kLibtorrentPeer);

  EngineConfig config;
  config.settings = {{"net.bind_ip", "127.0.0.1"}, {"bind_port", "0"}, {"dht", "0"}, {"upnp", "0"}};
  std::u16string error;
  ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  const EngineInfo info = engine_info();
  ASSERT_TRUE(info.listening);

  const std::string torrent = tmp.file("Album.torrent");
  {
    // No trackers: the question is answered Yes; the save dialog gets our path.
    ModalWatcher watcher([&](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        box->button(QMessageBox::Yes)->click();
      } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
        files->selectFile(QString::fromStdString(torrent));
        QMetaObject::invokeMethod(files, "accept");
      }
    });
    MakerDialog d(nullptr);
    d.show();
    d.source_box()->setText(QString::fromStdString(tmp.file("src/Album")));
    d.trackers_box()->clear();
    d.piece_list()->setCurrentIndex(1);  // 32 kB: eleven pieces over two files
    d.seed_box()->setChecked(true);
    QTest::mouseClick(d.create_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !d.busy(); }));
    ASSERT_EQ(watcher.seen.size(), 2u);  // the trackers question, the save dialog
  }
  ASSERT_TRUE(file_exists(tmp.wfile("Album.torrent")));
  const std::vector<TorrentId> listed = engine_list();
  ASSERT_EQ(listed.size(), 1u);
  TorrentSnapshot snap;
  ASSERT_TRUE(engine_snapshot(listed[0], &snap));
  EXPECT_TRUE(snap.complete);

  const Endpoint getter = fresh_endpoint();
  RunResult r = run_program({python, tmp.file("lt_peer.py"), "get", torrent, tmp.file("dst"),
                             getter.ip, std::to_string(getter.port),
                             "127.0.0.1:" + std::to_string(info.listen_port)},
                            90);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ready\ndone\n") << r.err;
  EXPECT_EQ(tmp.read("dst/Album/one.bin"), tmp.read("src/Album/one.bin"));
  EXPECT_EQ(tmp.read("dst/Album/inner/two.bin"), tmp.read("src/Album/inner/two.bin"));
  engine_stop();
}

}  // namespace
}  // namespace ke::test
