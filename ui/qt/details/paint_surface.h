// A surface that leaves its painting and its mouse clicks to its owner. GUI thread.
#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <functional>

namespace ke {

class PaintSurface : public QWidget {
 public:
  using PaintFunction = std::function<void(QPainter& painter, const QRect& rect)>;
  using MouseFunction = std::function<void(const QMouseEvent& event)>;

  explicit PaintSurface(QWidget* parent = nullptr) : QWidget(parent) {}
  void set_paint(PaintFunction paint) { paint_ = std::move(paint); }
  void set_mouse(MouseFunction mouse) { mouse_ = std::move(mouse); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (paint_) paint_(painter, rect());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (mouse_) mouse_(*event);
  }

 private:
  PaintFunction paint_;
  MouseFunction mouse_;
};

}  // namespace ke
