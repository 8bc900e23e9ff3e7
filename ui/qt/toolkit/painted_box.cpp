/*
 * Hands painting and mouse events of two widgets to owner callbacks. The scroll box also keeps its
 * scroll bar's range matched to content and view height, and shifts painting and mouse positions
 * by the scroll position.
 */
#include "ui/qt/toolkit/painted_box.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace ke {

PaintedBox::PaintedBox(QWidget* parent) : QWidget(parent) {
  // With tracking on, moves arrive without a held button.
  setMouseTracking(true);
}

void PaintedBox::paintEvent(QPaintEvent*) {
  if (!paint_) return;
  QPainter painter(this);
  paint_(painter, rect());
}

void PaintedBox::forward(QMouseEvent* event) {
  if (mouse_) mouse_(*event);
}

ScrollBox::ScrollBox(int content_height, QWidget* parent)
    : QAbstractScrollArea(parent), content_height_(content_height) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  viewport()->setMouseTracking(true);
  verticalScrollBar()->setSingleStep(kLine);
  verticalScrollBar()->setPageStep(kPage);
  update_range();
}

void ScrollBox::set_content_height(int height) {
  content_height_ = height;
  update_range();
  viewport()->update();
}

void ScrollBox::update_range() {
  // Content 1000 high in a 300-pixel view scrolls 0..700; content shorter than the view gives
  // 0..0.
  verticalScrollBar()->setRange(0, std::max(0, content_height_ - viewport()->height()));
}

int ScrollBox::position() const {
  return verticalScrollBar()->value();
}

// The scroll bar clamps the position to its range.
void ScrollBox::scroll_to(int position) {
  verticalScrollBar()->setValue(position);
}
void ScrollBox::scroll_lines(int lines) {
  scroll_to(position() + lines * kLine);
}
void ScrollBox::scroll_pages(int pages) {
  scroll_to(position() + pages * kPage);
}
void ScrollBox::scroll_to_bottom() {
  scroll_to(verticalScrollBar()->maximum());
}

void ScrollBox::paintEvent(QPaintEvent*) {
  if (!paint_) return;
  QPainter painter(viewport());
  painter.translate(0, -position());
  paint_(painter, QRect(0, 0, viewport()->width(), content_height_));
}

void ScrollBox::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_range();
}

// Painting is redone with the new translation rather than by moving pixels, so the whole viewport
// is repainted.
void ScrollBox::scrollContentsBy(int, int) {
  viewport()->update();
}

void ScrollBox::wheelEvent(QWheelEvent* event) {
  // Whole notches (120 units) become line scrolls, as many lines as the desktop asks for.
  wheel_remainder_ += event->angleDelta().y();
  // Touchpads send smaller deltas that add up: two 60-unit events make one notch, which with three
  // wheel lines scrolls up 48 pixels. Leftover units carry over to the next event.
  const int notches = wheel_remainder_ / 120;
  wheel_remainder_ -= notches * 120;
  if (notches != 0) scroll_lines(-notches * QApplication::wheelScrollLines());
  event->accept();
}

void ScrollBox::forward(QMouseEvent* event) {
  if (!mouse_) return;
  // A click at y 20 while scrolled to 100 reaches the owner at y 120.
  const QPointF at = event->position() + QPointF(0, position());
  QMouseEvent moved(event->type(), at, event->scenePosition(), event->globalPosition(),
                    event->button(), event->buttons(), event->modifiers());
  mouse_(moved);
}

}  // namespace ke
