/*
 * Turns the 168-byte weekly table into colours, cell geometry, hint texts and mouse edits for the
 * Scheduler page. Cells are indexed row * 24 + hour, and the geometry functions convert between
 * pixels and those indexes. The edit functions change the caller's table in place and report
 * whether anything changed. A drag runs press, then any number of moves, then release, with
 * SchedulerEdit carrying the painted value and the last cell between calls.
 */
#include "ui/scheduler_table.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/format.h"
#include "foundation/ui_strings.h"

namespace ke {

namespace {

// Colours as the system's colour words (0x00BBGGRR).
constexpr uint32_t kEnabledColors[kSchedulerModeCount] = {0x00A800, 0x8DCE8D, 0xFFFFFF};
// Both palettes are indexed by SchedulerMode.
constexpr uint32_t kDisabledColors[kSchedulerModeCount] = {0x545454, 0x8E8E8E, 0xBBBBBB};

// "Monday" ... "Sunday" in row order.
constexpr int kUiDayNames[kSchedulerDays] = {476, 480, 481, 479, 475, 477, 478};

// Swaps the low and high bytes: 0x0000FF becomes 0xFF0000, while 0x00A800 stays as it is.
uint32_t colorref_to_rgb(uint32_t c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

uint32_t dimmed(uint32_t rgb) {
  uint32_t out = 0;
  // Each of the three channels is scaled to 7/8, rounded down: 0xFF becomes 0xDF.
  for (int shift = 0; shift <= 16; shift += 8) out |= ((((rgb >> shift) & 0xFF) * 7 / 8) << shift);
  return out;
}

bool paint(uint8_t* table, int cell, uint8_t value) {
  if (table[cell] == value) return false;
  table[cell] = value;
  return true;
}

}  // namespace

int scheduler_mode_text(int mode) {
  // The mode names are consecutive UI strings from 485. Out-of-range modes clamp to the nearest
  // one.
  return 485 + std::clamp(mode, 0, kSchedulerModeCount - 1);
}

uint32_t scheduler_color(int mode, bool enabled, bool hot) {
  mode = std::clamp(mode, 0, kSchedulerModeCount - 1);
  const uint32_t rgb = colorref_to_rgb(enabled ? kEnabledColors[mode] : kDisabledColors[mode]);
  return hot ? dimmed(rgb) : rgb;
}

int scheduler_row_height(const SchedulerBox& box) {
  return std::max(box.height - 1, 0) / kSchedulerRows;
}

CellRect scheduler_cell_rect(const SchedulerBox& box, int cell) {
  const int row = cell / kSchedulerHours, col = cell % kSchedulerHours;
  // One pixel is kept for the right border, so the last column ends at margin + span.
  const int span = std::max(box.width - box.margin - 1, 0);
  const int x0 = box.margin + col * span / kSchedulerHours;
  const int x1 = box.margin + (col + 1) * span / kSchedulerHours;
  const int rh = scheduler_row_height(box);
  // Every row, including the legend and the hint line, is rh pixels high, so a cell's top is row *
  // rh.
  return {x0, row * rh, x1 - x0, rh};
}

int scheduler_hit(const SchedulerBox& box, int x, int y) {
  const int span = box.width - box.margin - 1;
  // Hit-testing scales by the same span and by height - 1 as the layout does. Points in the legend
  // or hint rows (row 7 or 8) give -1.
  if (x < box.margin || y < 0 || span <= 0 || box.height <= 1) return -1;
  const int col = (x - box.margin) * kSchedulerHours / span;
  const int row = y * kSchedulerRows / (box.height - 1);
  if (col >= kSchedulerHours || row >= kSchedulerDays) return -1;
  return row * kSchedulerHours + col;
}

std::u16string scheduler_hint(int cell) {
  if (cell < 0 || cell >= kSchedulerCells) return {};
  const int hour = cell % kSchedulerHours;
  return wformat_alloc(u"%s, %d:00 - %d:59", ui_text(kUiDayNames[cell / kSchedulerHours]), hour,
                       hour);
}

bool scheduler_press(uint8_t* table, SchedulerEdit& edit, int cell) {
  if (cell < 0 || cell >= kSchedulerCells) return false;
  edit.painting = true;
  // The pressed cell's mode advances one step. A stored value above 2 counts as 0 and so becomes
  // 1.
  edit.value = uint8_t((scheduler_mode(table[cell]) + 1) % kSchedulerModeCount);
  edit.last = cell;
  return paint(table, cell, edit.value);
}

bool scheduler_move(uint8_t* table, SchedulerEdit& edit, int cell) {
  if (!edit.painting) return false;
  if (cell < 0 || cell >= kSchedulerCells) {
    // Leaving the grid forgets the last cell, so re-entering starts a fresh line instead of
    // bridging the gap.
    edit.last = -1;
    return false;
  }
  const int from = edit.last < 0 ? cell : edit.last;
  const int r0 = from / kSchedulerHours, c0 = from % kSchedulerHours;
  const int dr = cell / kSchedulerHours - r0, dc = cell % kSchedulerHours - c0;
  const int steps = std::max(std::abs(dr), std::abs(dc));
  bool changed = false;
  for (int i = 0; i <= steps; ++i) {
    // Rounded to the nearest cell on the line.
    const int r = steps ? r0 + (2 * dr * i + (dr < 0 ? -steps : steps)) / (2 * steps) : r0;
    const int c = steps ? c0 + (2 * dc * i + (dc < 0 ? -steps : steps)) / (2 * steps) : c0;
    changed |= paint(table, r * kSchedulerHours + c, edit.value);
  }
  edit.last = cell;
  return changed;
}

void scheduler_release(SchedulerEdit& edit) {
  edit.painting = false;
  edit.last = -1;
}

}  // namespace ke
