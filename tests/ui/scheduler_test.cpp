// The scheduler table: hit testing, editing with the mouse, its texts and colours, and the
// cell in force switching the engine's limits at the hour.
#include <gtest/gtest.h>

#include <array>

#include "platform/local_time.h"
#include "session/apply_settings.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "tests/support/fake_clock.h"
#include "ui/scheduler_table.h"

namespace ke {
namespace {

constexpr int cell(int day, int hour) {
  return day * kSchedulerHours + hour;
}

TEST(SchedulerTable, PointsMapToCellsInsideTheDayRowsOnly) {
  // 24 columns of 20 pixels after the margin, rows of 20 pixels.
  const SchedulerBox box{20 + 480 + 1, 9 * 20 + 1, kSchedulerMargin};
  struct Case {
    int x, y, expected;
  };
  for (const Case& k : {Case{19, 5, -1}, Case{20, 0, cell(0, 0)}, Case{39, 19, cell(0, 0)},
                        Case{40, 20, cell(1, 1)}, Case{499, 139, cell(6, 23)}, Case{500, 10, -1},
                        Case{30, 140, -1}, Case{30, -1, -1}}) {
    EXPECT_EQ(scheduler_hit(box, k.x, k.y), k.expected) << k.x << "," << k.y;
    if (k.expected >= 0) {
      const CellRect r = scheduler_cell_rect(box, k.expected);
      EXPECT_GE(k.x, r.x);
      EXPECT_LT(k.x, r.x + r.w);
      EXPECT_GE(k.y, r.y);
      EXPECT_LT(k.y, r.y + r.h);
    }
  }
}

TEST(SchedulerTable, ClicksCycleTheModesAndDragPaintsTheNewOne) {
  std::array<uint8_t, kSchedulerCells> t{};
  SchedulerEdit e;
  for (int expected : {1, 2, 0}) {
    EXPECT_TRUE(scheduler_press(t.data(), e, cell(2, 5)));
    EXPECT_EQ(t[cell(2, 5)], expected);
    scheduler_release(e);
  }
  // A stored value out of range counts as full speed.
  t[cell(0, 0)] = 9;
  scheduler_press(t.data(), e, cell(0, 0));
  EXPECT_EQ(t[cell(0, 0)], 1);
  scheduler_release(e);

  t = {};
  scheduler_press(t.data(), e, cell(0, 0));
  // A quick drag reported only at its ends still paints every cell in between.
  EXPECT_TRUE(scheduler_move(t.data(), e, cell(3, 6)));
  int painted = 0;
  for (uint8_t v : t) painted += v == 1;
  EXPECT_EQ(painted, 7);
  for (int step = 0; step <= 6; ++step)
    EXPECT_EQ(t[cell((step + 1) / 2, step)], 1) << step;  // connected from corner to corner
  // Leaving the grid and coming back elsewhere paints nothing on the way.
  scheduler_move(t.data(), e, -1);
  scheduler_move(t.data(), e, cell(6, 23));
  EXPECT_EQ(t[cell(6, 23)], 1);
  EXPECT_EQ(t[cell(5, 20)], 0);
  scheduler_release(e);
  EXPECT_FALSE(scheduler_move(t.data(), e, cell(6, 0)));
  EXPECT_EQ(t[cell(6, 0)], 0);
  // Pressing outside the grid starts nothing.
  EXPECT_FALSE(scheduler_press(t.data(), e, -1));
  EXPECT_FALSE(scheduler_move(t.data(), e, cell(4, 4)));
}

TEST(SchedulerTable, HintColoursAndModeNames) {
  EXPECT_EQ(scheduler_hint(cell(0, 9)), u"Monday, 9:00 - 9:59");
  EXPECT_EQ(scheduler_hint(cell(6, 23)), u"Sunday, 23:00 - 23:59");
  EXPECT_EQ(scheduler_hint(-1), u"");
  EXPECT_EQ(scheduler_color(kSchedulerFull, true, false), 0x00A800u);
  EXPECT_EQ(scheduler_color(kSchedulerLimited, true, false), 0x8DCE8Du);
  EXPECT_EQ(scheduler_color(kSchedulerOff, false, false), 0xBBBBBBu);
  EXPECT_EQ(scheduler_color(kSchedulerOff, true, true), 0xDFDFDFu);  // 7/8 of white
  EXPECT_EQ(scheduler_mode_text(kSchedulerLimited), 486);
}

// The table edited here reaches the engine through the cell in force: it changes exactly
// at the hour, and "limited" and "turn off" replace the global limits and queue places.
class SchedulerInForce : public ::testing::Test {
 protected:
  void SetUp() override { settings_init(); }
  void TearDown() override {
    settings_init();
    engine_apply_settings();
  }
};

// The Unix time of a local time.
int64_t at(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return unix_from_local(t);
}

TEST_F(SchedulerInForce, CellChangesAtTheHour) {
  test::FakeClock clock(at(2024, 1, 1, 9, 59, 59));  // a Monday
  g_settings.sched_enable = 1;
  g_settings.sched_table[cell(0, 10)] = kSchedulerLimited;
  g_settings.sched_table[cell(6, 0)] = kSchedulerOff;
  engine_apply_settings();
  EXPECT_EQ(scheduler_cell_in_effect, kSchedulerFull);
  EXPECT_FALSE(engine_scheduler_check());

  clock.advance_seconds(1);  // 10:00:00
  EXPECT_TRUE(engine_scheduler_check());
  EXPECT_EQ(scheduler_cell_in_effect, kSchedulerLimited);
  EXPECT_FALSE(engine_scheduler_check());

  clock.set_unix(at(2024, 1, 7, 0, 30, 0));  // Sunday 00:30 reads row 6, column 0
  EXPECT_TRUE(engine_scheduler_check());
  EXPECT_EQ(scheduler_cell_in_effect, kSchedulerOff);

  g_settings.sched_enable = 0;  // off: always full speed
  EXPECT_TRUE(engine_scheduler_check());
  EXPECT_EQ(scheduler_cell_in_effect, kSchedulerFull);
}

}  // namespace
}  // namespace ke
