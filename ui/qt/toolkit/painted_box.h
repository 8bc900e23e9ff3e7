// Two surfaces that leave their drawing to their owner: the painted box (the Settings
// header, the scheduler table, the speed graph) and the scroll box, a vertically
// scrolling surface of fixed content height (the General page). Both hand their paint
// requests and mouse events to callbacks the owner sets. GUI thread.
#pragma once

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QWidget>
#include <functional>

class QPainter;

namespace ke {

// Paint: the painter and the box's rectangle. Mouse: presses, releases, moves and double
// clicks in the box's coordinates.
using PaintFunction = std::function<void(QPainter& painter, const QRect& rect)>;
using MouseFunction = std::function<void(const QMouseEvent& event)>;

class PaintedBox : public QWidget {
 public:
  explicit PaintedBox(QWidget* parent = nullptr);
  void set_paint(PaintFunction paint) { paint_ = std::move(paint); }
  void set_mouse(MouseFunction mouse) { mouse_ = std::move(mouse); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override { forward(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { forward(event); }
  void mouseMoveEvent(QMouseEvent* event) override { forward(event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { forward(event); }

 private:
  void forward(QMouseEvent* event);
  PaintFunction paint_;
  MouseFunction mouse_;
};

class ScrollBox : public QAbstractScrollArea {
 public:
  static constexpr int kLine = 16;  // pixels per line
  static constexpr int kPage = 64;  // pixels per page

  explicit ScrollBox(int content_height, QWidget* parent = nullptr);

  // Paint: the painter's origin is moved by the scroll position, so the owner draws in
  // content coordinates; the rectangle is the whole content. Mouse: positions in content
  // coordinates (the vertical coordinate moved by the scroll position).
  void set_paint(PaintFunction paint) { paint_ = std::move(paint); }
  void set_mouse(MouseFunction mouse) { mouse_ = std::move(mouse); }

  void set_content_height(int height);
  [[nodiscard]] int content_height() const { return content_height_; }
  // The scroll position, kept within 0 .. content height - view height.
  [[nodiscard]] int position() const;
  void scroll_to(int position);
  void scroll_lines(int lines);
  void scroll_pages(int pages);
  void scroll_to_top() { scroll_to(0); }
  void scroll_to_bottom();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override { forward(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { forward(event); }
  void mouseMoveEvent(QMouseEvent* event) override { forward(event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { forward(event); }

 private:
  void update_range();
  void forward(QMouseEvent* event);
  int content_height_;
  int wheel_remainder_ = 0;
  PaintFunction paint_;
  MouseFunction mouse_;
};

}  // namespace ke
