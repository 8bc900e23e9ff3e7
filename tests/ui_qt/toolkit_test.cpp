// The toolkit's widgets driven as a user drives them: header clicks and menus, keys,
// modal boxes answered by a timer that acts on the active modal widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/qt/toolkit/dialog.h"
#include "ui/qt/toolkit/images.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pages.h"
#include "ui/qt/toolkit/painted_box.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/timer.h"
#include "ui/qt/toolkit/tooltip.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// Returns the first descendant button whose text equals `text` exactly, including any `&`
// mnemonic, or nullptr. `findChildren` searches the whole tree below `w`.
QAbstractButton* button_with_text(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QAbstractButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// Three columns: Name, Size, and Availability (hidden by default).
constexpr ColumnDef kColumns[] = {{57, 120, true}, {59, 80, true}, {379, 60, false}};

// `id` is the handle the list keeps selections by. `name` and `size` fill the first two columns,
// and the third shows "avail" followed by the id.
struct Row {
  uint64_t id;
  QString name;
  int size;
};

// Each test owns `rows_` and `blob_`. The descriptor's lambdas capture `this` and read `rows_` at
// call time, so editing `rows_` and then calling `set_rows` shows the change. `blob_` is the
// layout a new view reads and `store_layout` writes.
class ListFixture : public ::testing::Test {
 protected:
  // Only Size compares by number. Every other column, hidden Availability included, compares by
  // name.
  ListDescriptor descriptor() {
    ListDescriptor d;
    d.columns = kColumns;
    d.layout = &blob_;
    d.handle = [this](size_t r) { return rows_[r].id; };
    d.compare = [this](size_t a, size_t b, int column) {
      if (column == 1) return rows_[a].size - rows_[b].size;
      return QString::compare(rows_[a].name, rows_[b].name);
    };
    d.cell_text = [this](size_t r, int column) {
      return column == 0   ? rows_[r].name
             : column == 1 ? QString::number(rows_[r].size)
                           : QStringLiteral("avail %1").arg(rows_[r].id);
    };
    return d;
  }

  // The view is shown before `set_rows`, so tests drive a visible, laid-out list.
  std::unique_ptr<ListView> make_list() {
    auto view = std::make_unique<ListView>(descriptor());
    view->resize(400, 300);
    view->show();
    view->set_rows(rows_.size());
    return view;
  }

  // Names in display order. `record_at` maps a display row to an index into `rows_`.
  std::vector<QString> names(const ListView& view) const {
    std::vector<QString> out;
    for (size_t i = 0; i < view.row_count(); ++i) out.push_back(rows_[view.record_at(i)].name);
    return out;
  }

  // Sorted, so comparisons do not depend on the order `selected_rows` yields records.
  std::vector<uint64_t> selected_ids(const ListView& view) const {
    std::vector<uint64_t> out;
    for (size_t r : view.selected_rows()) out.push_back(rows_[r].id);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Clicks the middle of the column's header section, in viewport coordinates, as a mouse would.
  static void click_header(ListView& view, int column, Qt::KeyboardModifiers modifiers = {}) {
    QHeaderView* head = view.header();
    const QPoint at(head->sectionViewportPosition(column) + head->sectionSize(column) / 2,
                    head->height() / 2);
    QTest::mouseClick(head->viewport(), Qt::LeftButton, modifiers, at);
  }

  // The menu choice is armed first because the menu opens while the context-menu event is being
  // sent.
  static void header_menu(ListView& view, const QString& choice) {
    choose_in_menu(choice);
    QWidget* port = view.header()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            port->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(port, &event);
  }

  std::string blob_;
  // Two rows share size 4 (delta and charlie), so sorting by Size depends on the tie-break.
  std::vector<Row> rows_ = {
      {10, "delta", 4}, {11, "alpha", 2}, {12, "charlie", 4}, {13, "bravo", 1}};
};

// A blob whose length does not fit three columns is dropped whole. Visibility, widths and sort
// come from `kColumns`, and the rows appear alphabetically.
TEST_F(ListFixture, BlobOfWrongLengthGivesDefaults) {
  blob_ = std::string("\x81\x00\x80\x10\x00", 5);  // written for a one-column table
  auto view = make_list();
  EXPECT_FALSE(view->column_hidden(0));
  EXPECT_FALSE(view->column_hidden(1));
  EXPECT_TRUE(view->column_hidden(2));
  EXPECT_EQ(view->header()->sectionSize(0), 120);
  EXPECT_EQ(view->sort_state(), 0);
  EXPECT_EQ(names(*view), (std::vector<QString>{"alpha", "bravo", "charlie", "delta"}));
}

// Hides Size through its long name and widens Name, then stores the layout and destroys the view.
// A second view built from the same `blob_` must show both changes.
TEST_F(ListFixture, HiddenColumnSurvivesRestartAndResetRestores) {
  {
    auto view = make_list();
    header_menu(*view, to_qstring(column_long_name(59)));
    EXPECT_TRUE(view->column_hidden(1));
    view->header()->resizeSection(0, 150);
    view->store_layout();
  }
  ASSERT_EQ(blob_.size(), layout_blob_size(3));
  auto view = make_list();
  EXPECT_TRUE(view->column_hidden(1));
  EXPECT_EQ(view->header()->sectionSize(0), 150);

  // A hidden column comes back through the menu too; then Reset gives the defaults.
  header_menu(*view, to_qstring(column_long_name(379)));
  EXPECT_FALSE(view->column_hidden(2));
  header_menu(*view, ui_qstring(27));
  EXPECT_FALSE(view->column_hidden(1));
  EXPECT_TRUE(view->column_hidden(2));
  EXPECT_EQ(view->header()->sectionSize(0), 120);
  // The table's defaults, widened only where a title needs more room.
  const ListLayout reset = parse_layout(kColumns, blob_);
  ListLayout defaults = default_layout(kColumns);
  for (size_t i = 0; i < defaults.columns.size(); ++i) {
    EXPECT_GE(reset.columns[i].width, defaults.columns[i].width);
    defaults.columns[i].width = reset.columns[i].width;
  }
  EXPECT_EQ(reset, defaults);
}

// With Size hidden, Name is the one shown column, so its entry is checked but disabled and cannot
// be unchecked. Columns are listed by their long names.
TEST_F(ListFixture, HeaderMenuListsLongNamesAndKeepsTheLastColumn) {
  auto view = make_list();
  view->set_column_hidden(1, true);
  QMenu menu;
  view->fill_header_menu(&menu);
  const auto actions = menu.actions();
  ASSERT_EQ(actions.size(), 5);  // three columns, a separator, Reset
  EXPECT_EQ(actions[2]->text(), "Availability");
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[0]->isEnabled());  // the only shown column
  EXPECT_FALSE(actions[1]->isChecked());
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_EQ(actions[4]->text(), "&Reset");
}

TEST_F(ListFixture, HeaderClicksSortAndShiftSetsTheTieBreak) {
  auto view = make_list();
  // Sizes are bravo 1, alpha 2, charlie 4, delta 4. Ascending gives bravo, alpha, then the tie
  // charlie, delta in name order.
  click_header(*view, 1);
  EXPECT_EQ(names(*view), (std::vector<QString>{"bravo", "alpha", "charlie", "delta"}));
  click_header(*view, 1);
  // Reversing the primary key leaves the tie-break (Name, ascending) as it is.
  EXPECT_EQ(names(*view), (std::vector<QString>{"charlie", "delta", "alpha", "bravo"}));
  // The secondary key already is Name: Shift+click reverses it, a second one restores it.
  click_header(*view, 0, Qt::ShiftModifier);
  // The tie-break is now Name descending, so the size-4 pair becomes delta, charlie. The sort
  // state is also written into `blob_`, where `parse_layout` reads back the same value.
  EXPECT_EQ(names(*view), (std::vector<QString>{"delta", "charlie", "alpha", "bravo"}));
  EXPECT_EQ(view->sort_state(), 0x8081);
  EXPECT_EQ(parse_layout(kColumns, blob_).sort, 0x8081);
  // The arrow stays on the primary key.
  EXPECT_EQ(view->header()->sortIndicatorSection(), 1);
  EXPECT_EQ(view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  click_header(*view, 0, Qt::ShiftModifier);
  EXPECT_EQ(names(*view), (std::vector<QString>{"charlie", "delta", "alpha", "bravo"}));
}

// The copy is a title row followed by the selected rows in display order, not in the order they
// were selected. Unsorted, the display is name order, so bravo comes before delta. Each cell ends
// with a tab and each row with CR LF. Hidden Availability adds no column.
TEST_F(ListFixture, CtrlCCopiesTitlesAndSelectedRows) {
  auto view = make_list();
  view->select_records(std::vector<size_t>{0, 3});  // delta, bravo
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Name:\tSize:\t\r\n"
            "bravo\t1\t\r\n"
            "delta\t4\t\r\n");
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->selected_rows().size(), 4u);
}

// `set_rows` keeps the selection by handle. `selection_changed` fires only when the set of
// selected handles changes.
TEST_F(ListFixture, SetRowsKeepsSelectionByHandle) {
  auto view = make_list();
  view->select_records(std::vector<size_t>{2, 3});  // charlie, bravo
  QSignalSpy changed(view.get(), &ListView::selection_changed);

  // A new torrent sorts in front of both; the selection follows the handles.
  rows_.push_back({14, "aardvark", 3});
  // aardvark takes display row 0 and the other rows shift down. Handles 12 and 13 stay selected
  // with no signal.
  view->set_rows(rows_.size());
  EXPECT_EQ(selected_ids(*view), (std::vector<uint64_t>{12, 13}));
  EXPECT_EQ(changed.count(), 0);

  // bravo goes away; the row it held now shows another torrent, which stays unselected.
  rows_.erase(rows_.begin() + 3);
  // Erasing shifts later indices, so index 3 now holds aardvark (id 14). Handle 13 is gone, the
  // selection shrinks to 12, and one signal is sent.
  view->set_rows(rows_.size());
  EXPECT_EQ(selected_ids(*view), (std::vector<uint64_t>{12}));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(names(*view), (std::vector<QString>{"aardvark", "alpha", "charlie", "delta"}));
}

// The background is read on each query, so flipping the setting takes effect without `set_rows`.
// With it on, row 1 gets F0F0F0 and row 2 none.
TEST_F(ListFixture, AlternateRowColourFollowsTheSetting) {
  auto view = make_list();
  const QAbstractItemModel* model = view->model();
  g_settings.gui_alternate_color = 1;
  EXPECT_EQ(model->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0xF0F0F0));
  EXPECT_FALSE(model->index(2, 0).data(Qt::BackgroundRole).isValid());
  g_settings.gui_alternate_color = 0;
  EXPECT_FALSE(model->index(1, 0).data(Qt::BackgroundRole).isValid());
}

// Bit 1 hands column 1 to the paint callback. It is called once per row with that cell's rect, and
// the model gives no display text for the column. `copy_text` still takes the text from
// `cell_text`.
TEST_F(ListFixture, OwnerDrawnColumnPaintsIntoItsCellAndStillCopies) {
  ListDescriptor d = descriptor();
  d.owner_drawn = 1u << 1;
  std::vector<std::pair<size_t, QRect>> painted;
  d.paint = [&](QPainter*, const QStyleOptionViewItem& option, size_t record, int column) {
    EXPECT_EQ(column, 1);
    painted.emplace_back(record, option.rect);
  };
  ListView view(d);
  view.resize(400, 300);
  view.set_rows(rows_.size());
  (void)view.viewport()->grab();
  ASSERT_EQ(painted.size(), rows_.size());
  const QRect cell = view.visualRect(view.model()->index(0, 1));
  EXPECT_EQ(painted[0], std::make_pair(view.record_at(0), cell));
  EXPECT_FALSE(view.model()->index(0, 1).data().isValid());
  view.select_records(std::vector<size_t>{1});
  EXPECT_EQ(view.copy_text(), u"Name:\tSize:\t\r\nalpha\t2\t\r\n");
}

// The callback returning true keeps the timer going. Calls 1 and 2 return true and call 3 returns
// false, so it stops after exactly three calls. A new `start` runs it again.
TEST(Timer, StopsWhenCallbackReturnsFalseAndRestartsOnNewPeriod) {
  QObject owner;
  int calls = 0;
  Timer timer(&owner, [&] { return ++calls < 3; });
  timer.start(5);
  for (int i = 0; i < 500 && timer.active(); ++i) QTest::qWait(5);
  EXPECT_FALSE(timer.active());
  EXPECT_EQ(calls, 3);
  QTest::qWait(30);
  EXPECT_EQ(calls, 3);
  timer.stop();  // stopping twice is harmless
  timer.start(5);
  EXPECT_TRUE(timer.active());
  EXPECT_EQ(timer.period(), 5);
}

// `message_box` is called from inside the dialog's own modal loop, so the top of the modal stack
// is the dialog. The watcher must be armed before `message_box`, which blocks. Clicking No makes
// it return `kIdNo`. Once that loop ends, the owner falls back to the main window.
TEST(Modal, MessageBoxIsOwnedByTheTopOfTheModalStack) {
  QWidget main_window;
  set_main_owner(&main_window);
  QDialog dialog(&main_window);
  QWidget* owner_seen = nullptr;
  QString caption, text;
  int answer = 0;
  QTimer::singleShot(0, &dialog, [&] {
    EXPECT_EQ(modal_owner(), &dialog);
    when_modal([&](QWidget* box) {
      owner_seen = box->parentWidget();
      caption = box->windowTitle();
      text = static_cast<QMessageBox*>(box)->text();
      button_with_text(box, static_cast<QMessageBox*>(box)->button(QMessageBox::No)->text())
          ->click();
    });
    answer = message_box(kMbYesNo | kMbIconQuestion, u"Remove %d of %s?", 2, u"them");
    dialog.accept();
  });
  EXPECT_EQ(run_modal(&dialog), QDialog::Accepted);
  EXPECT_EQ(owner_seen, &dialog);
  EXPECT_EQ(caption, "Kestrune");
  EXPECT_EQ(text, "Remove 2 of them?");
  EXPECT_EQ(answer, kIdNo);
  EXPECT_EQ(modal_owner(), &main_window);
  set_main_owner(nullptr);
}

// `input_box` blocks in its own loop, so each answer is armed beforehand. The first button returns
// the edited text and the second returns `nullopt`, whatever was typed.
TEST(Modal, InputBoxReturnsTextOnOkAndNothingOnCancel) {
  when_modal([](QWidget* box) {
    box->findChild<QLineEdit*>()->setText("http://example.test/a.torrent");
    ASSERT_NE(button_with_text(box, ui_qstring(64)), nullptr);
    button_with_text(box, ui_qstring(64))->click();
  });
  EXPECT_EQ(input_box("Caption", "Prompt", "x"), u"http://example.test/a.torrent");

  when_modal([](QWidget* box) {
    EXPECT_EQ(box->windowTitle(), "Caption");
    EXPECT_EQ(box->findChild<QLineEdit*>()->text(), "initial");
    button_with_text(box, ui_qstring(65))->click();
  });
  EXPECT_EQ(input_box("Caption", "Prompt", "initial"), std::nullopt);
}

// File menu with a supplied sub-menu, Options with a checked item.
constexpr MenuEntry kMenu[] = {
    {.text = 5, .flags = kMenuSubmenu},
    {.text = 4, .command = 65, .accel = kAccelCtrl | 'O'},
    {.text = 3, .command = 66, .flags = kMenuSubmenu | kMenuSupplied},
    {.text = 2, .command = 64, .flags = kMenuLast | kMenuSeparator},
    {.text = 27, .flags = kMenuSubmenu | kMenuLast},
    {.text = 17, .command = 76, .accel = kVkF1 + 3, .flags = kMenuLast, .check_bit = 1},
};

// Ctrl+O and F4 (`kVkF1` + 3) match table accelerators and run commands 65 and 76 without reaching
// the edit. X matches none and is typed into the edit.
TEST(Menus, AcceleratorsRunCommandsAndOtherKeysReachTheWidget) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  edit->setFocus();
  std::vector<int> ran;
  install_accelerators(&window, kMenu, [&](int command) { ran.push_back(command); });
  QTest::keyClick(edit, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_F4);
  QTest::keyClick(edit, Qt::Key_X);
  EXPECT_EQ(ran, (std::vector<int>{65, 76}));
  EXPECT_EQ(edit->text(), "x");
}

// Bit 1 of `conditions` matches `check_bit` 1, so the item starts checked, and
// `update_menu_conditions` with 0 clears it. `supply` returns a menu only for command 66, and that
// menu stands in for its entry. Each top-level menu ends at an entry flagged `kMenuLast`.
TEST(Menus, MenuBarAndPopupFromTable) {
  QMenu supplied;
  supplied.addAction("label")->setData(900);
  MenuOptions options;
  options.conditions = 1u << 1;
  options.supply = [&](int command) { return command == 66 ? &supplied : nullptr; };
  QMenuBar bar;
  fill_menu_bar(
      &bar, kMenu, [](int) {}, options);
  ASSERT_EQ(bar.actions().size(), 2);
  QMenu* file = bar.actions()[0]->menu();
  ASSERT_NE(file, nullptr);
  const auto items = file->actions();
  ASSERT_EQ(items.size(), 4);  // Open, the supplied menu, a separator, Exit
  EXPECT_EQ(items[0]->text(), ui_qstring(4) + "\tCtrl+O");
  EXPECT_EQ(items[1]->menu(), &supplied);
  EXPECT_TRUE(items[2]->isSeparator());
  QAction* show = bar.actions()[1]->menu()->actions()[0];
  EXPECT_TRUE(show->isChecked());
  update_menu_conditions(bar.actions()[1]->menu(), kMenu, 0);
  EXPECT_FALSE(show->isChecked());

  // With live conditions the check mark follows its setting whenever the menu opens.
  uint32_t setting = 1u << 1;
  QMenuBar live;
  MenuOptions live_options;
  live_options.live_conditions = [&] { return setting; };
  fill_menu_bar(
      &live, kMenu, [](int) {}, live_options);
  QMenu* options_menu = live.actions()[1]->menu();
  emit options_menu->aboutToShow();
  EXPECT_TRUE(options_menu->actions()[0]->isChecked());
  setting = 0;
  emit options_menu->aboutToShow();
  EXPECT_FALSE(options_menu->actions()[0]->isChecked());

  // The popup is built from the table minus its first entry. The choice is made by item text and
  // returns that item's command, 64. Escape closes the popup and 0 comes back.
  choose_in_menu(ui_qstring(2));
  EXPECT_EQ(popup_menu(std::span(kMenu).subspan(1), options), 64);
  when_modal([](QWidget* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
  EXPECT_EQ(popup_menu(std::span(kMenu).subspan(1), options), 0);
}

}  // namespace
}  // namespace ke

namespace ke {
namespace {

// A page is built on its first `show_page`. Controls take template texts, so the label keeps
// "keep" while the button gets its text. `init` runs once, at creation, not on later shows. An
// out-of-range index changes nothing.
TEST(Pages, MadeOnFirstShowWithTheirTextsAndInitialisedOnce) {
  PageContainer pages;
  int inits = 0;
  QLabel* label = nullptr;
  pages.add_page({.template_id = 37,  // caption 66, controls 0 67 0
                  .create =
                      [&](std::vector<QWidget*>& controls) {
                        auto* page = new QWidget;
                        label = new QLabel("keep", page);
                        auto* close = new QPushButton(page);
                        controls = {label, close};
                        return page;
                      },
                  .init = [&](QWidget*) { ++inits; }});
  // An empty spec still takes index 1, so `show_page(1)` is valid.
  pages.add_page({});
  EXPECT_EQ(pages.page(0), nullptr);
  pages.show_page(0);
  ASSERT_NE(pages.page(0), nullptr);
  EXPECT_EQ(label->text(), "keep");
  EXPECT_EQ(pages.page(0)->findChild<QPushButton*>()->text(), ui_qstring(67));
  pages.show_page(1);
  QWidget* first = pages.page(0);
  pages.show_page(0);
  pages.show_page(7);  // out of range: nothing changes
  EXPECT_EQ(pages.page(0), first);
  EXPECT_EQ(pages.current_page(), 0);
  EXPECT_EQ(inits, 1);
}

// Content is 316 px tall. A line is 16 px, and here a page moves 64 more. Both clamp to 0 through
// content height minus viewport height. Mouse callbacks get content coordinates (y 5 + position 40
// = 45). Paint gets the whole content rect under a transform shifted by minus the position.
TEST(ScrollBox, ScrollsByLinesAndPagesWithinTheContent) {
  ScrollBox box(316);
  box.resize(200, 100);
  box.show();
  std::vector<QPoint> clicks;
  QRect painted;
  QTransform transform;
  box.set_mouse([&](const QMouseEvent& e) {
    if (e.type() == QEvent::MouseButtonPress) clicks.push_back(e.position().toPoint());
  });
  box.set_paint([&](QPainter& p, const QRect& r) {
    painted = r;
    transform = p.transform();
  });
  const int max = 316 - box.viewport()->height();
  box.scroll_lines(1);
  EXPECT_EQ(box.position(), 16);
  box.scroll_pages(1);
  EXPECT_EQ(box.position(), 80);
  box.scroll_pages(100);
  EXPECT_EQ(box.position(), max);
  box.scroll_lines(-100);
  EXPECT_EQ(box.position(), 0);
  box.scroll_to(40);
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(10, 5));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], QPoint(10, 45));
  (void)box.viewport()->grab();
  EXPECT_EQ(painted.height(), 316);
  EXPECT_EQ(transform.dy(), -40);
}

// The tip appears once the pointer rests, 2 px right of and 18 px below it in global coordinates.
// Its width stays near 150, so long text wraps. A button press hides it, and an empty text from
// the source shows nothing.
TEST(Tooltip, AsksTheWidgetShowsBelowThePointerAndHidesOnAButton) {
  QWidget window;
  window.resize(300, 200);
  window.show();
  QPoint asked;
  set_tip_source(&window, [&](const QPoint& p) {
    asked = p;
    return p.x() < 100 ? QStringLiteral("left half of a long tip that has to wrap somewhere")
                       : QString();
  });
  QTest::mouseMove(&window, QPoint(20, 30));
  for (int i = 0; i < 100 && !visible_tip(); ++i) QTest::qWait(20);
  QWidget* tip = visible_tip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(asked, QPoint(20, 30));
  EXPECT_EQ(tip->pos(), window.mapToGlobal(QPoint(20, 30)) + QPoint(2, 18));
  EXPECT_LE(tip->width(), 150 + 10);
  EXPECT_GT(tip->height(), tip->fontMetrics().height());  // wrapped
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 30));
  EXPECT_EQ(visible_tip(), nullptr);

  // Resting over a place without a tip text shows nothing.
  QTest::mouseMove(&window, QPoint(200, 30));
  for (int i = 0; i < 100 && asked != QPoint(200, 30); ++i) QTest::qWait(20);
  EXPECT_EQ(asked, QPoint(200, 30));
  EXPECT_EQ(visible_tip(), nullptr);
}

// Items come in description and pattern pairs. Semicolons become spaces inside parentheses, `*.*`
// becomes `*`, and an unpaired description is dropped. The default suffix is the first pattern's
// extension unless that pattern is a wildcard.
TEST(Pickers, FilterRule) {
  struct Case {
    QStringList items;
    QStringList filters;
    QString suffix;
  } const cases[] = {
      {{"Torrent files", "*.torrent", "All files (*.*)", "*.*"},
       {"Torrent files (*.torrent)", "All files (*)"},
       "torrent"},
      {{"All files (*.*)", "*.*"}, {"All files (*)"}, ""},
      {{"Pictures", "*.png;*.bmp"}, {"Pictures (*.png *.bmp)"}, "png"},
      {{"Lonely description"}, {}, ""},
  };
  for (const Case& c : cases) {
    const FileFilter f = file_filter(c.items);
    EXPECT_EQ(f.name_filters, c.filters) << c.items.join('|').toStdString();
    EXPECT_EQ(f.default_suffix, c.suffix) << c.items.join('|').toStdString();
  }
  EXPECT_EQ(file_filter(ui_items(25)).name_filters.size(), 2);
}

class PickerTest : public test::TempDirTest {};

// Saving "made" returns it with ".torrent" appended from the filter's default suffix. The folder
// picker given `a/b/` opens in `a` and returns `a/b` without the trailing slash. Rejecting returns
// `nullopt`.
TEST_F(PickerTest, SaveAddsTheDefaultExtensionAndFolderPickerStartsAtTheFolder) {
  const QString dir = QString::fromStdString(tmp.path());
  when_modal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectFile(dir + "/made");
    QMetaObject::invokeMethod(dialog, "accept");
  });
  EXPECT_EQ(pick_file(25, "Save", tmp.wpath(), kPickSave | kPickOverwritePrompt),
            to_u16(dir + "/made.torrent"));

  tmp.write("a/b/x", "");
  when_modal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), dir + "/a");
    QMetaObject::invokeMethod(dialog, "accept");
  });
  EXPECT_EQ(pick_folder(to_u16(dir + "/a/b/"), "Folder"), to_u16(dir + "/a/b"));

  when_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(pick_folder(tmp.wpath(), "Folder"), std::nullopt);
}

// A file in the settings folder overrides the built-in image. Without one, the resource is used,
// here 16 x 16. With neither, the image is null. The settings folder is restored at the end.
TEST_F(PickerTest, ImagesFromTheSettingsFolderFirst) {
  const std::u16string saved = settings_dir();
  set_settings_dir(tmp.wpath());
  QPixmap mine(7, 5);
  mine.fill(Qt::red);
  ASSERT_TRUE(mine.save(QString::fromStdString(tmp.file("toolbar.png")), "PNG"));
  EXPECT_EQ(load_image("toolbar.png", ":/toolkit/missing.svg").size(), QSize(7, 5));
  // Not overridden: the built-in drawing; nothing at all: the stand-in icon.
  EXPECT_FALSE(load_icon("none.png", "").isNull());
  EXPECT_EQ(load_image("none.png", ":/toolkit/missing.svg").size(), QSize(16, 16));
  EXPECT_TRUE(load_image("none.png", ":/nothing/here.svg").isNull());
  set_settings_dir(saved);
}

}  // namespace
}  // namespace ke

namespace ke {
namespace {

// Template 32: caption 46, then 0, "OK", "Cancel", 0, the prompt.
class UrlDialog : public Dialog {
 public:
  // Controls map by position to the template's entries, and nullptr skips one. `command` returning
  // true means handled, so the dialog stays open. OK with an empty edit is therefore kept open,
  // and with text it closes with `kIdOk`. `close_request` returning false keeps Escape from
  // closing.
  UrlDialog() : Dialog(32) {
    edit = new QLineEdit(this);
    ok = new QPushButton(this);
    cancel = new QPushButton(this);
    prompt = new QLabel(this);
    set_controls({edit, ok, cancel, nullptr, prompt});
    bind_command(ok, kIdOk);
    bind_command(cancel, kIdCancel);
  }
  QLineEdit* edit;
  QPushButton *ok, *cancel;
  QLabel* prompt;
  int inits = 0;
  bool may_close = true;
  std::vector<int> commands;

 protected:
  void init() override { ++inits; }
  bool command(int id) override {
    commands.push_back(id);
    return id == kIdOk && edit->text().isEmpty();  // OK needs a text
  }
  bool close_request() override { return may_close; }
};

// Escape while closing is refused does not go through `command`, so only the two OK presses are
// recorded. The second `run` closes on Escape with `kIdCancel`, and `init` still counts 1 across
// both runs.
TEST(Dialog, TextsInitCommandsAndCloseRequest) {
  UrlDialog dialog;
  when_modal([&](QWidget* w) {
    EXPECT_EQ(w, &dialog);
    EXPECT_EQ(dialog.windowTitle(), ui_qstring(46));
    EXPECT_EQ(dialog.ok->text(), ui_qstring(47));
    EXPECT_EQ(dialog.prompt->text(), ui_qstring(49));
    dialog.ok->click();  // handled: stays open
    dialog.may_close = false;
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.edit->setText("x");
    dialog.ok->click();
  });
  EXPECT_EQ(dialog.run(), kIdOk);
  EXPECT_EQ(dialog.commands, (std::vector<int>{kIdOk, kIdOk}));

  dialog.may_close = true;
  when_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(dialog.run(), kIdCancel);
  EXPECT_EQ(dialog.inits, 1);
}

}  // namespace
}  // namespace ke
