// The weekly scheduler's table as the Scheduler page shows and edits it: 7 rows (Monday
// first) of 24 hourly cells, each 0 "Full speed", 1 "Limited" or 2 "Turn off". Which cell
// is in force at a given time is the engine's (scheduler_cell in session/apply_settings.h).
//
// The painted box is laid out in rows of (height - 1) / 9 pixels: rows 0-6 the days, row 7
// the legend, row 8 the hint line; a left margin holds the day labels. GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace ke {

inline constexpr int kSchedulerDays = 7;
inline constexpr int kSchedulerHours = 24;
inline constexpr int kSchedulerCells = kSchedulerDays * kSchedulerHours;
inline constexpr int kSchedulerRows = 9;  // the days, the legend, the hint
inline constexpr int kSchedulerMargin = 20;

enum SchedulerMode : uint8_t { kSchedulerFull = 0, kSchedulerLimited = 1, kSchedulerOff = 2 };
inline constexpr int kSchedulerModeCount = 3;

// UI strings: the day labels ("Mon" ...) as list items, the mode names.
inline constexpr int kUiSchedulerDays = 474;
[[nodiscard]] int scheduler_mode_text(int mode);  // "Full speed", "Limited", "Turn off"

// The value of a stored cell: anything above 2 counts as full speed.
[[nodiscard]] inline int scheduler_mode(uint8_t cell) {
  return cell <= kSchedulerOff ? int(cell) : int(kSchedulerFull);
}

// Cell colours as 0xRRGGBB: the enabled and disabled palettes, at 7/8 brightness for the
// cell under the mouse.
[[nodiscard]] uint32_t scheduler_color(int mode, bool enabled, bool hot);

// Geometry of a box of `width` x `height` with the labels in `margin` pixels.
struct SchedulerBox {
  int width = 0;
  int height = 0;
  int margin = kSchedulerMargin;
};
struct CellRect {
  int x = 0, y = 0, w = 0, h = 0;
};
[[nodiscard]] int scheduler_row_height(const SchedulerBox& box);
// Column c spans from margin + c * (width - margin - 1) / 24 to the next column's start.
[[nodiscard]] CellRect scheduler_cell_rect(const SchedulerBox& box, int cell);
// The cell (row * 24 + hour) under a point, or -1 outside the seven day rows.
[[nodiscard]] int scheduler_hit(const SchedulerBox& box, int x, int y);

// "Monday, 9:00 - 9:59" for a cell; "" for -1.
[[nodiscard]] std::u16string scheduler_hint(int cell);

// Editing with the mouse: pressing on a cell advances it 0 -> 1 -> 2 -> 0 and paints that
// value while the button stays down on every cell the pointer passes (the cells on the
// straight line between two reported positions included, so a quick drag leaves no gaps).
struct SchedulerEdit {
  bool painting = false;
  uint8_t value = 0;
  int last = -1;  // the cell painted last; -1 while outside the grid
};
// True when the table changed.
bool scheduler_press(uint8_t* table, SchedulerEdit& edit, int cell);
bool scheduler_move(uint8_t* table, SchedulerEdit& edit, int cell);
void scheduler_release(SchedulerEdit& edit);

}  // namespace ke
