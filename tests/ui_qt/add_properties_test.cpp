// The add dialogs and the properties dialog driven as a user drives them, over a real
// engine (without the network where no download is involved) and real .torrent files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "net/engine.h"
#include "platform/fs.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/session/add_fixture.h"
#include "tests/support/test_http_server.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/qt/dialogs/add_dialogs.h"
#include "ui/qt/dialogs/add_torrent_dialog.h"
#include "ui/qt/dialogs/add_url_dialog.h"
#include "ui/qt/dialogs/properties_dialog.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// A right click on the file list.
void file_list_menu(QTreeWidget* files, const QString& choice) {
  // The choice is armed before the event is sent, because the context menu opens and is answered
  // while sendEvent runs.
  choose_in_menu(choice);
  const QPoint at(20, 10);
  // The position is in viewport coordinates, 20 pixels in and 10 down; the global position is
  // mapped from that same point.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, files->viewport()->mapToGlobal(at));
  QApplication::sendEvent(files->viewport(), &event);
}

// Answers the next message box with `button`, keeping its text.
void answer_box(QMessageBox::StandardButton button, QString* text, QWidget* not_this = nullptr) {
  // The handler runs once a modal window comes up; not_this is handed on to when_modal so that a
  // window already up, such as the dialog raising the box, is not taken for the box.
  when_modal(
      [button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // ASSERT_NE inside the lambda only returns from the lambda, so a wrong window adds a
        // failure without clicking anything.
        ASSERT_NE(box, nullptr) << "expected a message box";
        if (text) *text = box->text();
        box->button(button)->click();
      },
      not_this);
}

void click(QPushButton* button) {
  QTest::mouseClick(button, Qt::LeftButton);
}

QPushButton* button_titled(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  // A missing button is reported as a test failure and nullptr is returned.
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Four files of 32768, 16384, 16384 and 30000 bytes, 95536 in all, which the add dialog shows as
// 93.2 kB (95536 / 1024 = 93.29, cut to one decimal); the trackers form two tiers, the first with
// two entries.
test::TorrentSpec movie() {
  test::TorrentSpec spec;
  spec.name = "Movie";
  spec.files = {{"a.mkv", 32768}, {"b.nfo", 16384}, {"c.srt", 16384}, {"d.jpg", 30000}};
  spec.tiers = {{"http://t1/a", "http://t1/b"}, {"http://t2/a"}};
  return spec;
}

class AddDialogsTest : public test::EngineAddTest {
 protected:
  // Every test here gets the add dialog, and the folder history holds only the temporary folder,
  // so the dialog proposes a path under it.
  void SetUp() override {
    test::EngineAddTest::SetUp();
    install_add_questions();
    g_settings.show_add_dialog = 1;
    g_settings.add_dialog_hist = {tmp.wpath()};
  }
  // Adds spec with no dialog, saving into tmp/data, and returns its id; existing is filled in but
  // not checked.
  TorrentId add_listed(const test::TorrentSpec& spec, const std::string& file) {
    tmp.write(file, test::torrent_bytes(spec));
    TorrentId id{};
    bool existing = false;
    EXPECT_TRUE(engine_add_torrent_quiet(tmp.wfile(file), tmp.wfile("data"), &id, &existing));
    return id;
  }
};

TEST_F(AddDialogsTest, UntickedFilesAreAddedSkipped) {
  tmp.write("movie.torrent", test::torrent_bytes(movie()));
  // The label box offers what the torrent list offers: the persistent labels, then those
  // of the listed torrents.
  const std::u16string kept_labels = g_settings.gui_persistent_labels;
  // The persistent labels are saved here and restored before the first ASSERT on the result, so a
  // failing check cannot leave them changed for later tests.
  g_settings.gui_persistent_labels = u"Films|books";
  test::TorrentSpec other;
  other.name = "other.bin";
  other.single = true;
  other.files = {{"", 20000}};
  // other gets the label tv, so the box also offers a label that only a listed torrent carries.
  ASSERT_EQ(engine_set_label({add_listed(other, "other.torrent")}, u"tv"), 1);
  QString size_before, size_after, path_shown;
  QStringList labels;
  int rows = 0;
  // The handler runs while add_torrent_asking below shows the dialog modally; it records what the
  // dialog offers, edits it and presses OK, and its findings are checked once the call returns.
  when_modal([&](QWidget* w) {
    auto* d = qobject_cast<AddTorrentDialog*>(w);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < d->label()->count(); ++i) labels << d->label()->itemText(i);
    rows = d->files()->topLevelItemCount();
    path_shown = d->save_path()->currentText();
    size_before = d->size_label()->text();
    d->files()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    d->files()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    // Unticking b.nfo and c.srt removes 32768 bytes: 62768 / 1024 = 61.29, shown as 61.2 kB of the
    // full 93.2 kB.
    size_after = d->size_label()->text();
    d->save_path()->setEditText(to_qstring(tmp.wfile("films/Movie")));
    // Typed with spaces around it; the label stored is films, trimmed.
    d->label()->setEditText(QStringLiteral("  films "));
    click(button_titled(d, ui_qstring(62)));  // OK
  });
  const auto id = add_torrent_asking(tmp.wfile("movie.torrent"));
  g_settings.gui_persistent_labels = kept_labels;
  ASSERT_TRUE(id.has_value());
  // Persistent labels sorted ignoring case, the empty separator, then tv from the listed torrent.
  EXPECT_EQ(labels, (QStringList{"books", "Films", "", "tv"}));
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(path_shown, to_qstring(tmp.wfile("Movie"))) << "the newest folder with the name";
  EXPECT_EQ(size_before, "93.2 kB");
  EXPECT_EQ(size_after, "61.2 kB (of 93.2 kB)");

  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(*id, &s, true));
  EXPECT_EQ(s.wanted_size, s.total_size - 2 * 16384);
  EXPECT_EQ(s.files[0].disk_path, tmp.wfile("films/Movie/a.mkv"));
  {
    EngineLock lock;
    EXPECT_EQ(find_torrent(*id)->label, u"films");
  }
  EXPECT_EQ(g_settings.add_dialog_hist.back(), tmp.wfile("films"))
      << "the folder becomes the newest";
}

// Deselect acts only on the selected rows 1 and 3; Deselect All then leaves 0 bytes wanted, and OK
// still adds the torrent with nothing to download.
TEST_F(AddDialogsTest, FileMenuTicksRowsAndNothingTickedAddsNothingWanted) {
  tmp.write("movie.torrent", test::torrent_bytes(movie()));
  std::vector<bool> after_deselect, after_select_all;
  QString size_none;
  when_modal([&](QWidget* w) {
    auto* d = qobject_cast<AddTorrentDialog*>(w);
    ASSERT_NE(d, nullptr);
    QTreeWidget* files = d->files();
    const auto ticks = [files] {
      std::vector<bool> t;
      for (int i = 0; i < files->topLevelItemCount(); ++i)
        t.push_back(files->topLevelItem(i)->checkState(0) == Qt::Checked);
      return t;
    };
    files->topLevelItem(1)->setSelected(true);
    files->topLevelItem(3)->setSelected(true);
    file_list_menu(files, ui_qstring(2));  // "&Deselect": the selected rows
    after_deselect = ticks();
    file_list_menu(files, ui_qstring(5));  // "&Select All"
    after_select_all = ticks();
    file_list_menu(files, ui_qstring(3));  // "&Deselect All"
    size_none = d->size_label()->text();
    click(button_titled(d, ui_qstring(62)));
  });
  const auto id = add_torrent_asking(tmp.wfile("movie.torrent"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(after_deselect, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(after_select_all, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(size_none, "0 bytes (of 93.2 kB)");
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(*id, &s));
  EXPECT_EQ(s.wanted_size, 0u);
}

TEST_F(AddDialogsTest, CancelAddsNothingAndADuplicateAsksAboutTrackers) {
  tmp.write("movie.torrent", test::torrent_bytes(movie()));
  when_modal([](QWidget* w) { click(button_titled(w, ui_qstring(63))); });  // Cancel
  // Cancel yields no id and leaves the engine with no torrent at all before the duplicate part
  // starts.
  EXPECT_FALSE(add_torrent_asking(tmp.wfile("movie.torrent")).has_value());
  EXPECT_TRUE(engine_list().empty());

  const TorrentId id = add_listed(movie(), "first.torrent");
  // more keeps the files and name of movie and changes only the trackers, so adding it meets the
  // listed torrent, the tracker question comes up, and Yes returns the id already listed.
  test::TorrentSpec more = movie();
  more.tiers = {{"http://t9/x"}};
  tmp.write("second.torrent", test::torrent_bytes(more));
  QString question;
  answer_box(QMessageBox::Yes, &question);
  EXPECT_EQ(add_torrent_asking(tmp.wfile("second.torrent")), id);
  EXPECT_EQ(question, ui_qstring(321));
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  // The new tracker joins the end of the first tier.
  EXPECT_EQ(p.tiers.front(),
            (std::vector<std::u16string>{u"http://t1/a", u"http://t1/b", u"http://t9/x"}));

  QString failure;
  // Content that is not a complete torrent: the failure comes in an OK box naming the file, and no
  // id is returned.
  tmp.write("broken.torrent", "d4:infod");
  answer_box(QMessageBox::Ok, &failure);
  EXPECT_FALSE(add_torrent_asking(tmp.wfile("broken.torrent")).has_value());
  EXPECT_EQ(failure, "Unable to load \"broken.torrent\"!");
}

TEST_F(AddDialogsTest, AdvancedEditsThePropertiesBeforeTheTorrentIsListed) {
  tmp.write("movie.torrent", test::torrent_bytes(movie()));
  when_modal([&](QWidget* w) {
    auto* add = qobject_cast<AddTorrentDialog*>(w);
    ASSERT_NE(add, nullptr);
    // The inner handler is armed before Advanced is clicked, because the properties dialog runs
    // modally inside that click; it closes the properties with OK and then the add dialog too, so
    // both modal loops end.
    when_modal(
        [add](QWidget* p) {
          auto* props = qobject_cast<PropertiesDialog*>(p);
          ASSERT_NE(props, nullptr);
          // One URL per line with a blank line between tiers, so the replacement text below stands
          // for two tiers of one URL each.
          EXPECT_EQ(props->trackers()->toPlainText(), "http://t1/a\nhttp://t1/b\n\nhttp://t2/a\n");
          props->trackers()->setPlainText("http://t2/a\n\nhttp://t3/new\n");
          props->up_limit()->setText("12");
          click(button_titled(props, ui_qstring(182)));
          click(button_titled(add, ui_qstring(62)));
        },
        add);
    click(add->advanced());
  });
  const auto id = add_torrent_asking(tmp.wfile("movie.torrent"));
  ASSERT_TRUE(id.has_value());
  TorrentProps p;
  ASSERT_TRUE(engine_properties(*id, &p));
  EXPECT_EQ(p.tiers, (TierList{{u"http://t2/a"}, {u"http://t3/new"}}));
  // The up limit is typed in kB/s and stored in bytes per second: 12 becomes 12288.
  EXPECT_EQ(p.up_limit, 12u * 1024);
}

// Chooses `path` in the file or folder picker that is up, keeping its title.
void pick_in_dialog(const QString& path, QString* title) {
  when_modal([path, title](QWidget* w) {
    auto* picker = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(picker, nullptr) << "expected a picker";
    *title = picker->windowTitle();
    picker->selectFile(path);
    // Qt's own dialog lists folders in the background: the typed name is what counts.
    if (auto* edit = picker->findChild<QLineEdit*>("fileNameEdit")) edit->setText(path);
    // Invoking accept directly in this thread closes the picker at once instead of waiting for a
    // button press.
    QMetaObject::invokeMethod(picker, "accept", Qt::DirectConnection);
  });
}

TEST_F(AddDialogsTest, WithoutTheDialogThePlainPickersAsk) {
  // With the add dialog off, a multi-file torrent asks for a folder and gets its name appended,
  // the folder being remembered in dir_last; a single-file torrent asks for a file name, which may
  // differ from the torrent's.
  g_settings.show_add_dialog = 0;
  tmp.write("movie.torrent", test::torrent_bytes(movie()));
  (void)QDir().mkpath(QString::fromStdString(tmp.file("box")));
  QString title;
  pick_in_dialog(to_qstring(tmp.wfile("box")), &title);
  auto id = add_torrent_asking(tmp.wfile("movie.torrent"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(title, "Choose where to download 'Movie' to:");
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(*id, &s, true));
  EXPECT_EQ(s.files[0].disk_path, tmp.wfile("box/Movie/a.mkv")) << "the folder gets the name";
  EXPECT_EQ(g_settings.dir_last, tmp.wfile("box"));

  test::TorrentSpec one;
  one.name = "one.bin";
  one.single = true;
  one.files = {{"", 20000}};
  tmp.write("one.torrent", test::torrent_bytes(one));
  pick_in_dialog(to_qstring(tmp.wfile("box/renamed.bin")), &title);
  id = add_torrent_asking(tmp.wfile("one.torrent"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(title, "Choose where to save one.bin");
  ASSERT_TRUE(engine_snapshot(*id, &s, true));
  EXPECT_EQ(s.files[0].disk_path, tmp.wfile("box/renamed.bin")) << "the file may be renamed";
}

// ---- Through the widgets alone: clicks, typing and keys ----

// A click on the first column of a tree's row, then Space, which toggles its box.
void toggle_row(QTreeWidget* tree, QTreeWidgetItem* row) {
  const QRect r = tree->visualItemRect(row);
  // The click lands halfway across the first column on the row's centre line, making that row
  // current so Space toggles its box.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    QPoint(tree->header()->sectionSize(0) / 2, r.center().y()));
  QTest::keyClick(tree, Qt::Key_Space);
}

test::TorrentSpec three_files() {
  test::TorrentSpec spec;
  spec.name = "Movie";
  spec.files = {{"a.mkv", 32768}, {"b.nfo", 16384}, {"c.srt", 16384}};
  spec.tiers = {{"http://127.0.0.1:1/a"}};
  return spec;
}

TEST_F(AddDialogsTest, AddNewTorrentTakesTheTypedFolderAndSkipsTheUntickedFile) {
  tmp.write("movie.torrent", test::torrent_bytes(three_files()));
  const QString folder = to_qstring(tmp.wfile("typed/Movie"));
  when_modal([&](QWidget* w) {
    auto* d = qobject_cast<AddTorrentDialog*>(w);
    ASSERT_NE(d, nullptr);
    QTreeWidget* files = d->files();
    // Row 1 is b.nfo, 16384 bytes, which the check below expects skipped.
    toggle_row(files, files->topLevelItem(1));
    retype(d->save_path()->lineEdit(), folder);
    click(button_titled(d, ui_qstring(62)));  // OK
  });
  const auto id = add_torrent_asking(tmp.wfile("movie.torrent"));
  ASSERT_TRUE(id.has_value());
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(*id, &s, true));
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0].disk_path, tmp.wfile("typed/Movie/a.mkv"));
  EXPECT_EQ(s.wanted_size, s.total_size - 16384) << "b.nfo is skipped";
}

TEST_F(AddDialogsTest, PropertiesStoreTheTypedTrackersAndLimit) {
  tmp.write("movie.torrent", test::torrent_bytes(three_files()));
  TorrentId id{};
  bool existing = false;
  ASSERT_TRUE(
      engine_add_torrent_quiet(tmp.wfile("movie.torrent"), tmp.wfile("data"), &id, &existing));
  when_modal([](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    // A second tier below a blank line, after the text that is there.
    QPlainTextEdit* trackers = d->trackers();
    trackers->setFocus();
    // The shown text ends in a newline, so after Ctrl+End one Return makes the blank line that
    // opens a new tier, and the typed URL becomes that tier.
    QTest::keyClick(trackers, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(trackers, Qt::Key_Return);
    QTest::keyClicks(trackers, QStringLiteral("http://127.0.0.1:2/b"));
    retype(d->down_limit(), QStringLiteral("75"));
    click(button_titled(d, ui_qstring(182)));  // OK
  });
  // show_properties runs the dialog modally, so the handler above has done its work by the time it
  // returns.
  show_properties(nullptr, {id});
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  EXPECT_EQ(p.tiers, (std::vector<std::vector<std::u16string>>{{u"http://127.0.0.1:1/a"},
                                                               {u"http://127.0.0.1:2/b"}}));
  EXPECT_EQ(p.down_limit, 75u * 1024);
}

// ---- Torrent Properties ----

TEST_F(AddDialogsTest, PropertiesTiersRoundTrip) {
  const TorrentId id = add_listed(movie(), "movie.torrent");
  TrackerList before;
  {
    EngineLock lock;
    before = find_torrent(id)->trackers;
    // The first tracker gets a status text under the lock, so the checks after the edit can tell
    // that it kept its state rather than being rebuilt.
    before[0]->status_text = u"working";
  }
  // OK without edits: every tier stays as it was.
  when_modal([](QWidget* w) { click(button_titled(w, ui_qstring(182))); });
  show_properties(nullptr, {id});
  {
    EngineLock lock;
    EXPECT_EQ(find_torrent(id)->trackers, before);
  }
  // One URL after an empty line at the end: one new tier, the others keep their state.
  when_modal([](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    // The text ends in a newline, so one Return adds the blank line that opens a new tier.
    d->trackers()->moveCursor(QTextCursor::End);
    QTest::keyClick(d->trackers(), Qt::Key_Return);
    QTest::keyClicks(d->trackers(), "http://t3/new");
    click(button_titled(d, ui_qstring(182)));
  });
  show_properties(nullptr, {id});
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  EXPECT_EQ(p.tiers,
            (TierList{{u"http://t1/a", u"http://t1/b"}, {u"http://t2/a"}, {u"http://t3/new"}}));
  {
    EngineLock lock;
    const TrackerList& now = find_torrent(id)->trackers;
    ASSERT_EQ(now.size(), 3u);
    // The old tiers keep their entries: the first still equals the copy taken before the edit.
    EXPECT_EQ(now[0], before[0]);
    EXPECT_EQ(now[0]->status_text, u"working");
  }
  // Deleting every line removes every tier.
  when_modal([](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    d->trackers()->clear();
    click(button_titled(d, ui_qstring(182)));
  });
  show_properties(nullptr, {id});
  ASSERT_TRUE(engine_properties(id, &p));
  EXPECT_TRUE(p.tiers.empty());
}

TEST_F(AddDialogsTest, BadLimitKeepsTheDialogOpen) {
  const TorrentId id = add_listed(movie(), "movie.torrent");
  TorrentProps start;
  ASSERT_TRUE(engine_properties(id, &start));
  // 1536 B/s is 1.5 kB/s; the field shows whole kB/s, cut to 1, and pressing OK stores 1024 back.
  start.up_limit = 1536;
  ASSERT_TRUE(engine_set_properties(id, start, false));
  QString shown_up, message;
  bool still_open = false;
  when_modal([&](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    shown_up = d->up_limit()->text();
    EXPECT_FALSE(d->ratio()->isEnabled()) << "goal controls follow the override box";
    d->own_goals()->setChecked(true);
    EXPECT_TRUE(d->ratio()->isEnabled());
    // Typed as 200, the ratio is stored as 2000, ten times the typed value.
    d->ratio()->setText("200");
    // A letter O in place of a zero makes the limit invalid, so OK shows the box and keeps the
    // dialog up.
    d->down_limit()->setText("5O");
    // The box will come up inside the click below; d is passed as the window the watcher must not
    // take for it.
    answer_box(QMessageBox::Ok, &message, d);
    click(button_titled(d, ui_qstring(182)));
    // The box was answered inside the click; the dialog is still up.
    still_open = d->isVisible();
    // The invalid field gets the focus back for correcting; with 0 typed, the second OK closes the
    // dialog.
    EXPECT_EQ(d->focusWidget(), d->down_limit());
    d->down_limit()->setText("0");
    click(button_titled(d, ui_qstring(182)));
  });
  show_properties(nullptr, {id});
  EXPECT_EQ(shown_up, "1");
  EXPECT_TRUE(still_open);
  EXPECT_EQ(message, ui_qstring(504));
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  EXPECT_EQ(p.up_limit, 1024u) << "1536 B/s showed as 1 kB/s";
  EXPECT_EQ(p.down_limit, 0u);
  EXPECT_TRUE(p.own_goals);
  EXPECT_EQ(p.wanted_ratio, 2000u);
}

TEST_F(AddDialogsTest, PrivateTorrentHasNoDhtSwitch) {
  const TorrentId id = add_listed(movie(), "movie.torrent");
  {
    EngineLock lock;
    // The private bit is set on the torrent under the engine lock, before the dialog reads it.
    find_torrent(id)->options |= kOptionPrivate;
  }
  bool enabled = true;
  when_modal([&](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    // Only the control's enabled state is read; OK is pressed without touching it.
    enabled = d->dht()->isEnabled();
    click(button_titled(d, ui_qstring(182)));
  });
  show_properties(nullptr, {id});
  EXPECT_FALSE(enabled);
  TorrentProps p;
  ASSERT_TRUE(engine_properties(id, &p));
  EXPECT_TRUE(p.dht_allowed) << "the bit is left as it was";
}

// ---- "Add Torrent from URL" ----

TEST_F(AddDialogsTest, UrlBoxTakesTheClipboardAndRefusesMissingFiles) {
  // A URL on the clipboard is taken as the starting location.
  QApplication::clipboard()->setText("http://example.invalid/a.torrent");
  {
    AddUrlDialog d(nullptr);
    EXPECT_EQ(d.location()->text(), "http://example.invalid/a.torrent");
  }
  // The 9-character prefix plus 191 x's makes 200 characters, a text too long to be taken.
  QApplication::clipboard()->setText("http://h/" + QString(191, 'x'));
  AddUrlDialog d(nullptr);
  EXPECT_EQ(d.location()->text(), "") << "200 characters or more";
  d.show();
  d.location()->setText(to_qstring(tmp.wfile("missing.torrent")));
  QString message;
  answer_box(QMessageBox::Ok, &message, &d);
  // accept checks that the local file exists: for a missing one it shows the message, answered
  // above, and the dialog stays up.
  d.accept();
  EXPECT_EQ(message, "Unable to find '" + to_qstring(tmp.wfile("missing.torrent")) + "'.");
  EXPECT_TRUE(d.isVisible());
  tmp.write("here.torrent", "x");
  d.location()->setText(to_qstring(tmp.wfile("here.torrent")));
  d.accept();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.path(), tmp.wfile("here.torrent"));
  // A local file is not a temporary download, so temporary() is false.
  EXPECT_FALSE(d.temporary());
}

class UrlAddTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    EngineConfig config;
    // A fresh engine with DHT off and new torrents starting stopped; TearDown clears the add
    // answers and stops it again.
    config.settings = {{"dht", "0"}, {"torrents_start_stopped", "1"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0);
    install_add_questions();
    g_settings.show_add_dialog = 1;
    g_settings.add_dialog_hist = {tmp.wpath()};
  }
  void TearDown() override {
    engine_set_add_answers({});
    engine_stop();
  }
};

TEST_F(UrlAddTest, DownloadedTorrentIsAddedAndItsTemporaryFileDeleted) {
  const std::string body = test::torrent_bytes(movie());
  // The server answers the torrent path with the encoded movie and every other path with 404.
  test::TestHttpServer server([&](const test::HttpServerRequest& r) {
    if (r.target == "/movie.torrent")
      return test::HttpServerReply{test::TestHttpServer::reply(200, body)};
    return test::HttpServerReply{test::TestHttpServer::reply(404, "gone")};
  });
  ASSERT_NE(server.port(), 0);
  // An empty clipboard leaves the location empty until the test types one.
  QApplication::clipboard()->clear();
  // The temporary downloads go to our folder, where what is left afterwards can be seen.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  QString error_text;
  bool added_from_temp = false;
  when_modal([&](QWidget* w) {
    auto* d = qobject_cast<AddUrlDialog*>(w);
    ASSERT_NE(d, nullptr);
    // A failing download: the message, then the controls come back.
    d->location()->setText(QString::fromStdString(server.url("/gone.torrent")));
    answer_box(QMessageBox::Ok, &error_text, d);
    // OK starts the download; the error box arrives later and is answered by the watcher armed
    // just above.
    click(d->ok_button());
    EXPECT_FALSE(d->ok_button()->isEnabled()) << "disabled while downloading";
    // QTRY_VERIFY_WITH_TIMEOUT keeps the event loop running for up to 10 seconds until the
    // condition holds, which lets the download fail and the dialog enable its controls again.
    QTRY_VERIFY_WITH_TIMEOUT(!error_text.isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(d->ok_button()->isEnabled(), 10000);
    EXPECT_EQ(d->progress()->value(), 0);
    d->location()->setText(QString::fromStdString(server.url("/movie.torrent")));
    // Then the add dialog of the fetched torrent.
    when_modal(
        [&](QWidget* add) {
          // While the add dialog is up, a ket-prefixed file in the temporary folder shows that the
          // torrent was read from a downloaded temporary copy.
          added_from_temp =
              !QDir(QString::fromStdString(tmp.path())).entryList({"ket*"}, QDir::Files).isEmpty();
          click(button_titled(add, ui_qstring(62)));
        },
        d);
    click(d->ok_button());
  });
  // Runs the URL dialog modally; every step in the handler above happens inside this call.
  add_torrent_from_url(nullptr);
  unsetenv("TMPDIR");
  EXPECT_EQ(error_text, "Error 'HTTP Error 404' while downloading URL.");
  EXPECT_EQ(engine_list().size(), 1u);
  EXPECT_TRUE(added_from_temp);
  EXPECT_TRUE(QDir(QString::fromStdString(tmp.path())).entryList({"ket*"}, QDir::Files).isEmpty())
      << "the failed download and the added one are both deleted";
}

TEST_F(UrlAddTest, CancelStopsTheDownloadAndKeepsTheDialog) {
  // A server that never answers: the download runs until it is cancelled.
  test::TestHttpServer server([](const test::HttpServerRequest&) {
    return test::HttpServerReply{"", false};
  });
  setenv("TMPDIR", tmp.path().c_str(), 1);
  AddUrlDialog d(nullptr);
  d.show();
  d.location()->setText(QString::fromStdString(server.url("/slow.torrent")));
  // With a server that never replies, the click returns while the download still runs; TMPDIR is
  // set only around this click, when the download starts.
  click(d.ok_button());
  unsetenv("TMPDIR");
  ASSERT_TRUE(d.downloading());
  EXPECT_FALSE(d.location()->isEnabled());
  click(d.cancel_button());
  EXPECT_FALSE(d.downloading());
  EXPECT_TRUE(d.isVisible()) << "the first Cancel only stops the download";
  EXPECT_TRUE(d.ok_button()->isEnabled());
  // Stopping the download leaves no temporary file behind.
  EXPECT_TRUE(QDir(QString::fromStdString(tmp.path())).entryList({"ket*"}, QDir::Files).isEmpty());
  // The second Cancel, with nothing downloading, closes the dialog.
  click(d.cancel_button());
  EXPECT_FALSE(d.isVisible());
}

}  // namespace
}  // namespace ke
