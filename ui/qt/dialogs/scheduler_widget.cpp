/*
 * Paints and edits a week of per-hour mode bytes in a table that the owner lends it. Both painting
 * and the mouse take their geometry from box(), so hit tests match what is drawn; cell rectangles,
 * colours, hit testing and the edit steps are all left to the scheduler_* helpers. The widget
 * keeps only the drag state in edit_ and the hovered cell in hot_. A mouse event that changes the
 * table repaints and emits changed(), and disabling the widget ends any drag and clears the hover.
 */
#include "ui/qt/dialogs/scheduler_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

QColor rgb(uint32_t c) {
  // Unpacks 0xRRGGBB, ignoring the top byte: 0x204080 gives red 0x20, green 0x40, blue 0x80.
  return QColor(int(c >> 16) & 0xFF, int(c >> 8) & 0xFF, int(c) & 0xFF);
}

}  // namespace

SchedulerWidget::SchedulerWidget(uint8_t* table, QWidget* parent)
    : PaintedBox(parent), table_(table) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set_paint([this](QPainter& p, const QRect&) { paint(p); });
  set_mouse([this](const QMouseEvent& e) { mouse(e); });
}

int SchedulerWidget::label_margin() const {
  int widest = 0;
  for (const QString& day : ui_items(kUiSchedulerDays))
    widest = std::max(widest, fontMetrics().horizontalAdvance(day));
  // The label column is the widest day name plus 6 pixels, but never narrower than
  // kSchedulerMargin.
  return std::max(kSchedulerMargin, widest + 6);
}

int SchedulerWidget::row_height() const {
  // Font height plus 4, at least 16: a 13-pixel font gives rows of 17.
  return std::max(fontMetrics().height() + 4, 16);
}

QSize SchedulerWidget::sizeHint() const {
  // Each hour column is one row height wide, and the +1 leaves room for the last grid line: margin
  // 40 and rows 17 give 40 + kSchedulerHours·17 + 1.
  return {label_margin() + kSchedulerHours * row_height() + 1, kSchedulerRows * row_height() + 1};
}

QSize SchedulerWidget::minimumSizeHint() const {
  // The minimum narrows the hour cells to 12 pixels and keeps the full height.
  return {label_margin() + kSchedulerHours * 12 + 1, kSchedulerRows * row_height() + 1};
}

SchedulerBox SchedulerWidget::box() const {
  return {width(), height(), label_margin()};
}

void SchedulerWidget::paint(QPainter& p) {
  const SchedulerBox b = box();
  const bool enabled = isEnabled();
  // The row height comes from the geometry helper rather than row_height(), so painting agrees
  // with scheduler_hit at the current size.
  const int rh = scheduler_row_height(b);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QStringList days = ui_items(kUiSchedulerDays);
  // Bounded by both counts, so a short day list leaves rows unlabelled instead of reading past its
  // end.
  for (int row = 0; row < kSchedulerDays && row < days.size(); ++row)
    p.drawText(QRect(0, row * rh, b.margin - 4, rh), Qt::AlignVCenter | Qt::AlignLeft, days[row]);

  const QColor grid = enabled ? QColor(0x60, 0x60, 0x60) : QColor(0xA0, 0xA0, 0xA0);
  for (int cell = 0; cell < kSchedulerCells; ++cell) {
    const CellRect r = scheduler_cell_rect(b, cell);
    const QRect q(r.x, r.y, r.w, r.h);
    // Each cell's colour comes from the mode of its table byte, greyed when disabled and marked
    // when it is the hot cell.
    p.fillRect(q, rgb(scheduler_color(scheduler_mode(table_[cell]), enabled, cell == hot_)));
    p.setPen(grid);
    p.drawRect(q);
  }

  // The legend: a box and the name of each mode.
  const QFontMetrics fm = fontMetrics();
  int x = b.margin;
  // The legend takes the row just below the day rows, and the hint goes one row lower.
  const int legend_y = kSchedulerDays * rh;
  for (int mode = 0; mode < kSchedulerModeCount; ++mode) {
    const QRect swatch(x, legend_y + 3, rh - 6, rh - 6);
    p.fillRect(swatch, rgb(scheduler_color(mode, enabled, false)));
    p.setPen(grid);
    p.drawRect(swatch);
    x += rh;
    const QString name = ui_qstring(scheduler_mode_text(mode));
    p.setPen(
        palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(QRect(x, legend_y, fm.horizontalAdvance(name) + 2, rh), Qt::AlignVCenter, name);
    // Each legend entry takes the swatch width (rh), its text width and a gap of one and a half
    // rows.
    x += fm.horizontalAdvance(name) + 3 * rh / 2;
  }

  // The hint for the hovered cell shows only while enabled.
  if (enabled && hot_ >= 0)
    p.drawText(QRect(b.margin, (kSchedulerDays + 1) * rh, width() - b.margin, rh), Qt::AlignVCenter,
               to_qstring(scheduler_hint(hot_)));
}

// Pressing the left button advances the cell under it and starts painting; moving with
// the button held paints; releasing ends it. The hot cell follows the pointer.
void SchedulerWidget::mouse(const QMouseEvent& event) {
  const QPoint pos = event.position().toPoint();
  const int cell = scheduler_hit(box(), pos.x(), pos.y());
  bool edited = false;
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // A double click counts as a press, so quick clicks keep advancing the cell.
      if (event.button() == Qt::LeftButton) edited = scheduler_press(table_, edit_, cell);
      break;
    case QEvent::MouseMove:
      if (event.buttons() & Qt::LeftButton) edited = scheduler_move(table_, edit_, cell);
      break;
    case QEvent::MouseButtonRelease:
      // A release changes nothing in the table; it only ends the painting drag.
      if (event.button() == Qt::LeftButton) scheduler_release(edit_);
      break;
    default:
      break;
  }
  set_hot(cell);
  if (edited) {
    update();
    emit changed();
  }
}

void SchedulerWidget::leaveEvent(QEvent*) {
  set_hot(-1);
}

void SchedulerWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // A drag still in progress ends when the enabled state changes, so re-enabling starts with no
    // button held.
    scheduler_release(edit_);
    set_hot(-1);
    update();
  }
  QWidget::changeEvent(event);
}

void SchedulerWidget::set_hot(int cell) {
  // A repaint happens only when the hovered cell really changes.
  if (hot_ == cell) return;
  hot_ = cell;
  update();
}

}  // namespace ke
