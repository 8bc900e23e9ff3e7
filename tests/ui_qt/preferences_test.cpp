// The Settings dialog driven as a user would: Apply, a refused value, the Advanced list
// with and without Shift, and painting the scheduler table with the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>

#include "session/settings.h"
#include "ui/preferences_controls.h"
#include "ui/qt/dialogs/preferences/hot_key_edit.h"
#include "ui/qt/dialogs/preferences/page_widget.h"
#include "ui/qt/dialogs/preferences_dialog.h"
#include "ui/qt/dialogs/scheduler_widget.h"

namespace ke {
namespace {

// Counts calls to the host's apply hook; SetUp zeroes it, so each test can tell how many times
// Apply or OK reached the host.
int g_applied = 0;

// Each test starts from settings_init() values and a host whose apply hook bumps g_applied and
// whose save hook reports success; TearDown installs an empty host before resetting the settings
// again, so no test's edits or hooks reach the next one.
class PreferencesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_init();
    g_applied = 0;
    PreferencesHost host;
    host.apply = [] { ++g_applied; };
    host.save = [] { return true; };
    set_preferences_host(host);
  }
  void TearDown() override {
    set_preferences_host({});
    settings_init();
  }
};

// Looks up the index of the control bound to `setting` on `page`; a negative index records a
// failure naming the setting but is still returned to the caller.
int control_of(int page, const char* setting) {
  const int i = find_control(page, setting);
  EXPECT_GE(i, 0) << setting;
  return i;
}

// Maps a page and setting name to its widget; qobject_cast gives null when the widget is not a W.
template <class W>
W* control(PreferencesDialog& d, int page, const char* setting) {
  return qobject_cast<W*>(d.page_widget(page)->control(control_of(page, setting)));
}

// Closes the next message box with its default button; its text goes to *shown.
void answer_next_box(QString* shown) {
  // The zero-delay timer fires once an event loop runs, which is the message box's own modal loop,
  // so this must be armed before the click that opens the box; if the active modal widget is not a
  // QMessageBox, nothing is read and *shown is left as it was.
  QTimer::singleShot(0, [shown] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      *shown = box->text();
      box->accept();
    }
  });
}

TEST_F(PreferencesDialogTest, ApplyEnablesOnChangeAndStores) {
  // Set before the dialog is built so the box loads checked; the click below then clears it, hence
  // 0 after Apply.
  g_settings.check_update = 1;
  PreferencesDialog d(nullptr, kPageGeneral);
  d.show();
  EXPECT_FALSE(d.apply_button()->isEnabled());  // loading is no change
  d.show_page(kPageFolders);                    // nor is opening another page
  EXPECT_FALSE(d.apply_button()->isEnabled());

  control<QCheckBox>(d, kPageGeneral, "check_update")->click();
  EXPECT_TRUE(d.apply_button()->isEnabled());
  // Apply stores the page values, calls the host's apply hook once, greys itself again and leaves
  // the dialog open.
  QTest::mouseClick(d.apply_button(), Qt::LeftButton);
  EXPECT_EQ(g_settings.check_update, 0);
  EXPECT_EQ(g_applied, 1);
  EXPECT_FALSE(d.apply_button()->isEnabled());
  EXPECT_TRUE(d.isVisible());

  // A governing check box greys what it governs as it is clicked.
  auto* flag = control<QCheckBox>(d, kPageFolders, "dir_completed_download_flag");
  auto* box = control<QLineEdit>(d, kPageFolders, "dir_completed_download");
  // After settings_init the flag is off, so the folder box it governs starts greyed.
  EXPECT_FALSE(box->isEnabled());
  flag->click();
  EXPECT_TRUE(box->isEnabled());
  EXPECT_TRUE(d.apply_button()->isEnabled());
  // Cancel drops what was not applied.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(g_settings.dir_completed_download_flag, 0);
  EXPECT_EQ(g_applied, 1);
}

TEST_F(PreferencesDialogTest, BadValueKeepsTheDialogOpenOnItsPage) {
  PreferencesDialog d(nullptr, kPageNetwork);
  d.show();
  auto* port = control<QLineEdit>(d, kPageNetwork, "bind_port");
  // 70000 is above the 65535 ceiling named in the expected message.
  port->setText(QStringLiteral("70000"));
  // Moving to another page first shows that a refused OK brings back the page that holds the bad
  // value and focuses its box.
  d.show_page(kPageGeneral);
  QString shown;
  answer_next_box(&shown);
  QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  EXPECT_EQ(shown, QStringLiteral("Please enter a valid port number from 1-65535."));
  EXPECT_TRUE(d.isVisible());
  // Result 0: the refused OK did not end the dialog, and neither bind_port nor g_applied changed.
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(d.current_page(), kPageNetwork);
  EXPECT_EQ(d.focusWidget(), port);
  EXPECT_EQ(g_settings.bind_port, 32459);
  EXPECT_EQ(g_applied, 0);

  port->setText(QStringLiteral("6881"));
  // A valid port lets the same OK close the dialog with kIdOk and store the number.
  QTest::mouseClick(d.ok_button(), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), kIdOk);
  EXPECT_EQ(g_settings.bind_port, 6881);
}

TEST_F(PreferencesDialogTest, AssociationButtonGreysOnceAssociated) {
  // Static, because the hooks below are capture-free lambdas and can reach shared state only this
  // way.
  static bool associated = false;
  static int associate_calls = 0;
  associate_calls = 0;
  associated = true;
  preferences_host().is_associated = [] { return associated; };
  preferences_host().associate = [] { return ++associate_calls, associated = true; };
  // Finds the index of the General page's associate control by its custom kind; -1 if the page has
  // none.
  const int button = [] {
    const PageDesc& p = preferences_page(kPageGeneral);
    for (int i = 0; i < p.count; ++i)
      if (p.controls[i].custom == CustomControl::kAssociate) return i;
    return -1;
  }();
  {
    // Built while the hook already reports an association, so the button is created greyed; the
    // scope destroys this dialog before the second one is made.
    PreferencesDialog d(nullptr, kPageGeneral);
    EXPECT_FALSE(d.page_widget(kPageGeneral)->control(button)->isEnabled());
  }
  associated = false;
  PreferencesDialog d(nullptr, kPageGeneral);
  auto* associate = qobject_cast<QPushButton*>(d.page_widget(kPageGeneral)->control(button));
  ASSERT_TRUE(associate->isEnabled());
  // The click calls the associate hook once, which sets `associated`, and the button greys at
  // once.
  associate->click();
  EXPECT_EQ(associate_calls, 1);
  EXPECT_FALSE(associate->isEnabled());
}

TEST_F(PreferencesDialogTest, BossKeyBoxTakesCombinationsAndAddsAlt) {
  PreferencesDialog d(nullptr, kPageOther);
  d.show();
  auto* box = control<HotKeyEdit>(d, kPageOther, "boss_key");
  // Ctrl+Shift+K is kept as 'K' with both modifier flags.
  QTest::keyClick(box, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(box->value(), hot_key_value('K', kHotKeyCtrl | kHotKeyShift));
  EXPECT_TRUE(d.apply_button()->isEnabled());
  QTest::keyClick(box, Qt::Key_F5);
  // A key pressed with no modifier is stored with kHotKeyAlt added.
  EXPECT_EQ(box->value(), hot_key_value(0x74, kHotKeyAlt));
  QTest::keyClick(box, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone changes nothing
  EXPECT_EQ(box->value(), hot_key_value(0x74, kHotKeyAlt));
  QTest::mouseClick(d.apply_button(), Qt::LeftButton);
  EXPECT_EQ(g_settings.boss_key, hot_key_value(0x74, kHotKeyAlt));
}

// Builds a fresh dialog per call and holds Shift only while the Advanced page is opened, so the
// row count shows what that page builds with Shift down or up.
int advanced_rows_shown(bool shift) {
  PreferencesDialog d(nullptr, kPageGeneral);
  d.show();
  if (shift) QTest::keyPress(d.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
  d.show_page(kPageAdvanced);
  if (shift) QTest::keyRelease(d.windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  return d.findChild<QTreeWidget*>(QStringLiteral("advanced_list"))->topLevelItemCount();
}

TEST_F(PreferencesDialogTest, AdvancedListShowsHiddenRowsOnlyWithShift) {
  // Holding Shift adds 16 rows: 41 against 25.
  EXPECT_EQ(advanced_rows_shown(false), 25);
  EXPECT_EQ(advanced_rows_shown(true), 41);
}

TEST_F(PreferencesDialogTest, AdvancedEditsStoreAtOnce) {
  PreferencesDialog d(nullptr, kPageAdvanced);
  d.show();
  // Waiting for exposure lets visualItemRect and the clicks below land on rows that are laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  auto* list = d.findChild<QTreeWidget*>(QStringLiteral("advanced_list"));
  QTreeWidgetItem* row = list->findItems(QStringLiteral("bt.enable_tracker"), Qt::MatchExactly)[0];
  list->setCurrentItem(row);
  list->scrollToItem(row);
  const QRect r = list->visualItemRect(row);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
  // The double click flips the boolean from 0 to 1 and stores it at once, before any Apply; the
  // value column then reads "*true".
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(g_settings.bt_enable_tracker, 1);
  EXPECT_EQ(row->text(1), QStringLiteral("*true"));
  EXPECT_TRUE(d.apply_button()->isEnabled());

  row = list->findItems(QStringLiteral("net.max_halfopen"), Qt::MatchExactly)[0];
  list->setCurrentItem(row);
  // The value editor is taken as the dialog's last QLineEdit child, so this relies on it being
  // created after every other line edit.
  auto* value = d.findChildren<QLineEdit*>().back();
  EXPECT_EQ(value->text(), QStringLiteral("8"));
  value->setText(QStringLiteral("12"));
  QTest::keyClick(value, Qt::Key_Return);  // sets, and does not close the dialog
  // Return stores 12 at once, and the row shows it with the same leading asterisk.
  EXPECT_EQ(g_settings.net_max_halfopen, 12);
  EXPECT_EQ(row->text(1), QStringLiteral("*12"));
  EXPECT_TRUE(d.isVisible());
}

// Sends a mouse event as the pointer would (with the buttons held).
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  // As Qt reports a real pointer, moves carry NoButton and press or release carry the left button;
  // `held` is what stays down after the event, so a release passes NoButton.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Cell centre by integer division, e.g. x 10 and width 15 give 17.
QPoint centre_of(const SchedulerWidget* table, int cell) {
  const CellRect r = scheduler_cell_rect(table->box(), cell);
  return {r.x + r.w / 2, r.y + r.h / 2};
}

TEST_F(PreferencesDialogTest, DragOverTheSchedulerPaintsCells) {
  PreferencesDialog d(nullptr, kPageScheduler);
  d.show();
  auto* table = d.findChild<SchedulerWidget*>(QStringLiteral("scheduler_table"));
  auto* enable = control<QCheckBox>(d, kPageScheduler, "sched_enable");
  // Off: the table takes no clicks.
  mouse(table, QEvent::MouseButtonPress, centre_of(table, 0), Qt::LeftButton);
  mouse(table, QEvent::MouseButtonRelease, centre_of(table, 0), Qt::NoButton);
  EXPECT_FALSE(d.apply_button()->isEnabled());

  enable->click();
  // Tuesday 08:00 to 12:00: the first click makes "Limited", the drag paints it.
  mouse(table, QEvent::MouseButtonPress, centre_of(table, 24 + 8), Qt::LeftButton);
  // Moves land only on hours 10 and 12, yet hours 9 and 11 are painted as well: the drag fills
  // every cell between the points it passes.
  mouse(table, QEvent::MouseMove, centre_of(table, 24 + 10), Qt::LeftButton);
  mouse(table, QEvent::MouseMove, centre_of(table, 24 + 12), Qt::LeftButton);
  mouse(table, QEvent::MouseButtonRelease, centre_of(table, 24 + 12), Qt::NoButton);
  mouse(table, QEvent::MouseMove, centre_of(table, 24 + 14), Qt::NoButton);  // no button: no paint
  EXPECT_TRUE(d.apply_button()->isEnabled());
  EXPECT_EQ(g_settings.sched_table[24 + 8], 0);  // the working copy until Apply
  QTest::mouseClick(d.apply_button(), Qt::LeftButton);
  // Exactly hours 8 to 12 of that day, five cells, hold 1 after Apply; every other hour stays 0.
  for (int hour = 0; hour < 24; ++hour)
    EXPECT_EQ(g_settings.sched_table[24 + hour], hour >= 8 && hour <= 12 ? 1 : 0) << hour;
  // The press on cell 0 while scheduling was off left it unpainted.
  EXPECT_EQ(g_settings.sched_table[0], 0);
  EXPECT_EQ(g_settings.sched_enable, 1);
}

}  // namespace
}  // namespace ke
