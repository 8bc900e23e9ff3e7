// The torrent list widget over a real engine: the selection follows the torrents across
// refreshes, the row menu offers each command for the selection and running it changes
// the engine, and the list's keys and double click.
#include "ui/qt/torrent_list.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include "foundation/files.h"
#include "net/engine.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/support/engine_torrents.h"
#include "tests/ui/recording_host.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/torrent_rows.h"

namespace ke {
namespace {

// The action of `command` in the menu or its sub-menus; null when it has none.
QAction* find_action(QMenu* menu, int command) {
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      if (QAction* in = find_action(a->menu(), command)) return in;
    } else if (!a->isSeparator() && a->data().toInt() == command) {
      return a;
    }
  }
  return nullptr;
}

class TorrentListTest : public test::EngineTorrentsTest {
 public:  // the command table's checks reach into the fixture
  void SetUp() override {
    test::EngineTorrentsTest::SetUp();
    g_settings.lv_overview.clear();
    g_settings.gui_persistent_labels.clear();
    g_settings.confirm_when_deleting = 1;
    list_ = std::make_unique<TorrentList>();
    list_->set_command_host(&host_);
    list_->resize(900, 400);
  }
  void TearDown() override {
    list_.reset();
    test::EngineTorrentsTest::TearDown();
  }
  const TorrentRow& row(const TorrentId& id) {
    for (const TorrentRow& r : list_->rows())
      if (r.handle == id) return r;
    static const TorrentRow none;
    return none;
  }
  // The names of the rows from top to bottom.
  std::string shown() {
    std::string names;
    for (int i = 0; i < int(list_->view()->row_count()); ++i)
      names += wide_to_utf8(list_->rows()[list_->view()->record_at(i)].name) + " ";
    return names;
  }

  std::unique_ptr<TorrentList> list_;
  test::RecordingHost host_;
};

TEST_F(TorrentListTest, SelectionFollowsTheTorrentsAcrossAddsAndRemoves) {
  const TorrentId b = add("b.bin", {{"b.bin", 300}});
  const TorrentId c = add("c.bin", {{"c.bin", 200}});
  const TorrentId d = add("d.bin", {{"d.bin", 100}});
  list_->view()->set_sort_state(kColSize);  // larger first: b c d
  list_->refresh();
  EXPECT_EQ(shown(), "b.bin c.bin d.bin ");
  list_->select({c, d});
  QSignalSpy changed(list_.get(), &TorrentList::selection_changed);

  // A larger torrent comes in on top and the selected ones move down with their rows.
  const TorrentId a = add("a.bin", {{"a.bin", 400}});
  list_->refresh();
  EXPECT_EQ(shown(), "a.bin b.bin c.bin d.bin ");
  EXPECT_EQ(list_->selection(), (std::vector<TorrentId>{c, d}));

  // A selected torrent goes away: the other stays selected and the tabs hear of it.
  ASSERT_EQ(engine_remove({c}, false, false), 1);
  list_->refresh();
  EXPECT_EQ(shown(), "a.bin b.bin d.bin ");
  EXPECT_EQ(list_->selection(), std::vector<TorrentId>{d});
  EXPECT_GE(changed.count(), 1);

  // An unselected one goes away above the selection: the row that moves into the old
  // place of the selected one is not selected.
  ASSERT_EQ(engine_remove({a}, false, false), 1);
  list_->refresh();
  EXPECT_EQ(list_->selection(), std::vector<TorrentId>{d});
  (void)b;
}

TEST_F(TorrentListTest, EveryRowMenuCommandChangesTheEngine) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}}, false, "http://t.example/announce");
  const TorrentId b = add("b.bin", {{"b.bin", 100}});
  const TorrentId c = add("c.bin", {{"c.bin", 100}});
  list_->refresh();
  struct Case {
    int command;
    std::vector<TorrentId> selection;
    std::function<bool(TorrentListTest&)> done;
  };
  auto status_of = [](const TorrentId& id, const char16_t* text) {
    return [id, text](TorrentListTest& t) { return t.row(id).status == text; };
  };
  const Case cases[] = {
      {kCmdForceStart, {a, b}, status_of(b, u"Downloading [F]")},
      {kCmdPause, {a, b}, status_of(a, u"Paused")},
      {kCmdStart, {a}, [a](TorrentListTest& t) { return (t.row(a).state & kStateQueued) != 0; }},
      {kCmdStop, {a, b}, status_of(a, u"Stopped")},
      {kCmdRecheck,
       {c},
       [c](TorrentListTest& t) {
         const bool checking = (t.row(c).state & kStateChecking) != 0;
         for (TorrentSnapshot s; engine_snapshot(c, &s) && s.checking;) engine_wait(20);
         t.list_->refresh();
         return checking && t.row(c).status == u"Stopped";
       }},
      {kCmdMoveDown, {a}, [a](TorrentListTest& t) { return t.row(a).queue_position == 2; }},
      {kCmdMoveUp, {c}, [c](TorrentListTest& t) { return t.row(c).queue_position == 2; }},
      {kCmdPriorityHigh, {b, c}, [c](TorrentListTest& t) { return t.row(c).priority == 2; }},
      {kCmdPriorityLow, {b}, [b](TorrentListTest& t) { return t.row(b).priority == 0; }},
      {kCmdPriorityNormal, {b}, [b](TorrentListTest& t) { return t.row(b).priority == 1; }},
      {kCmdUpdateTracker,
       {a},
       [a](TorrentListTest&) {
         EngineLock lock;
         return find_torrent(a)->trackers[0]->last_announce == 0;
       }},
      {kCmdOpenFolder, {a}, [](TorrentListTest& t) { return t.host_.opened.size() == 1; }},
      {kCmdProperties,
       {c},
       [c](TorrentListTest& t) { return t.host_.properties == std::vector{c}; }},
      {kCmdSetLocation,
       {c},
       [c](TorrentListTest&) {
         TorrentLocation where;
         return engine_location(c, &where) && where.name == u"moved.bin";
       }},
      {kCmdRemove, {b}, [b](TorrentListTest& t) { return t.row(b).handle != b; }},
      {kCmdRemoveTorrent, {c}, [c](TorrentListTest& t) { return t.row(c).handle != c; }},
  };
  host_.location_answer = tmp.wfile("elsewhere/moved.bin");
  {
    EngineLock lock;
    find_torrent(a)->trackers[0]->last_announce = 99;
  }
  for (const Case& k : cases) {
    list_->select(k.selection);
    ASSERT_EQ(list_->selection().size(), k.selection.size()) << k.command;
    QMenu menu;
    list_->fill_row_menu(&menu);
    QAction* action = find_action(&menu, k.command);
    ASSERT_NE(action, nullptr) << k.command;
    EXPECT_TRUE(action->isEnabled()) << k.command;
    list_->run_command(action->data().toInt());
    EXPECT_TRUE(k.done(*this)) << "command " << k.command;
  }
  EXPECT_EQ(host_.questions, (std::vector<int>{398, 398})) << "the removal question, twice";
}

// A start waits for the torrent's disk jobs (the end of a check, a move of its files). The
// GUI thread does not wait with it: the command comes back once the jobs are done.
TEST_F(TorrentListTest, StartWithDiskJobsQueuedRunsOnceTheyAreDone) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}}, true);
  write_data("a.bin", 0, 100);
  ASSERT_TRUE(engine_act(a, TorrentAction::kForceStart));
  // The stop queues a close of its files; without the network thread nothing collects it
  // until engine_wait runs.
  ASSERT_TRUE(engine_act(a, TorrentAction::kStop));
  ASSERT_TRUE(engine_storage_busy({a}));
  list_->refresh();
  list_->select({a});
  list_->run_command(kCmdForceStart);
  EXPECT_FALSE(row(a).state & kStateRunning) << "the GUI thread waited for the disk thread";
  engine_wait(50);
  EXPECT_FALSE(engine_storage_busy({a}));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    list_->refresh();
    return (row(a).state & kStateRunning) != 0;
  }));
}

TEST_F(TorrentListTest, MenuGreysAndChecksForTheSelection) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}});
  const TorrentId b = add("b.bin", {{"b.bin", 100}});
  ASSERT_EQ(engine_act(b, TorrentAction::kForceStart), true);
  (void)engine_set_label({a}, u"tv");
  list_->refresh();

  list_->select({a, b});
  QMenu menu;
  list_->fill_row_menu(&menu);
  EXPECT_FALSE(find_action(&menu, kCmdProperties)->isEnabled()) << "two rows";
  for (int command : {kCmdStart, kCmdStop, kCmdPause, kCmdForceStart, kCmdRecheck})
    EXPECT_TRUE(find_action(&menu, command)->isEnabled()) << command;
  EXPECT_TRUE(find_action(&menu, kCmdPriorityNormal)->isChecked());
  EXPECT_FALSE(find_action(&menu, kCmdPriorityHigh)->isChecked());
  // The label sub-menu: "tv" with its radio mark, then "New label...".
  QAction* tv = find_action(&menu, kCmdLabelFirst);
  ASSERT_NE(tv, nullptr);
  EXPECT_EQ(tv->text(), "tv");
  EXPECT_TRUE(tv->isChecked());
  ASSERT_NE(find_action(&menu, kCmdNewLabel), nullptr);

  // Choosing it labels both; "New label..." with an empty text removes both labels.
  list_->run_command(kCmdLabelFirst);
  EXPECT_EQ(row(b).label, u"tv");
  host_.label_answer = u"";
  list_->run_command(kCmdNewLabel);
  EXPECT_EQ(host_.label_initial, u"tv");
  EXPECT_EQ(row(a).label, u"");
  EXPECT_EQ(row(b).label, u"");
}

TEST_F(TorrentListTest, KeysAndDoubleClick) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}});
  const TorrentId b = add("b.bin", {{"b.bin", 100}});
  list_->show();
  list_->refresh();
  list_->select({a});
  QTest::keyClick(list_->view(), Qt::Key_Return);
  EXPECT_EQ(host_.opened, std::vector<std::u16string>{tmp.wpath()});

  const QRect cell = list_->view()->visualRect(list_->view()->model()->index(1, 0));
  QTest::mouseClick(list_->view()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(list_->view()->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(host_.properties, std::vector<TorrentId>{b});

  host_.answer = false;
  list_->select({a});
  QTest::keyClick(list_->view(), Qt::Key_Delete);
  EXPECT_EQ(host_.questions, std::vector<int>{398});
  EXPECT_EQ(list_->rows().size(), 2u) << "cancelled";
  host_.answer = true;
  QTest::keyClick(list_->view(), Qt::Key_Delete);
  EXPECT_EQ(list_->rows().size(), 1u);
  EXPECT_EQ(host_.removed_ids, std::vector<TorrentId>{a});
}

TEST_F(TorrentListTest, TheWindowsRemovalQuestionDefaultsToCancel) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}});
  list_->set_command_host(nullptr);  // the window's own questions
  list_->refresh();
  list_->select({a});
  // Enter on the question, as a hasty user would press it.
  QString asked;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    asked = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  poll.start(10);
  list_->run_command(kCmdRemoveData);
  EXPECT_EQ(asked.toStdString(),
            "You have selected that you want to delete all the downloaded data. Do you really "
            "want to continue?");
  EXPECT_EQ(list_->rows().size(), 1u) << "Enter means Cancel";
}

TEST_F(TorrentListTest, StateIconsComeFromTheUsersStripWhenThereIsOne) {
  // Ten 16-pixel images, each a colour of its own on a magenta corner.
  QImage strip(160, 16, QImage::Format_RGB32);
  for (int i = 0; i < 10; ++i) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        strip.setPixelColor(i * 16 + x, y,
                            x < 4 && y < 4 ? QColor(255, 0, 255) : QColor(i * 20, 100, 50));
  }
  ASSERT_TRUE(strip.save(QString::fromStdString(tmp.file("tstatus.bmp")), "BMP"));
  const std::u16string before = settings_dir();
  set_settings_dir(tmp.wpath());
  TorrentList with_strip;
  set_settings_dir(before);

  const QImage third = with_strip.state_icon(3).pixmap(16, 16).toImage();
  EXPECT_EQ(third.pixelColor(10, 10), QColor(60, 100, 50));
  EXPECT_EQ(third.pixelColor(1, 1).alpha(), 0) << "magenta is transparent";
  // Our own drawing otherwise.
  EXPECT_NE(list_->state_icon(3).pixmap(16, 16).toImage().pixelColor(10, 10), QColor(60, 100, 50));
  EXPECT_FALSE(list_->state_icon(9).isNull());
}

}  // namespace
}  // namespace ke
