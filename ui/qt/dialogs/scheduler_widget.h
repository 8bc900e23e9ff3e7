// The scheduler table of the Settings dialog: 7 day rows of 24 hourly cells painted in the
// colours of their modes, a legend and a hint line, edited with the mouse (see
// ui/scheduler_table.h). It edits a table it does not own (the dialog's working copy).
// While disabled (the scheduler is off) it paints in greys and takes no clicks. GUI thread.
#pragma once

#include <cstdint>

#include "ui/qt/toolkit/painted_box.h"
#include "ui/scheduler_table.h"

namespace ke {

class SchedulerWidget : public PaintedBox {
  Q_OBJECT

 public:
  SchedulerWidget(uint8_t* table, QWidget* parent);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  // The geometry the mouse and the painting use now.
  [[nodiscard]] SchedulerBox box() const;

 signals:
  void changed();

 protected:
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void paint(QPainter& p);
  void mouse(const QMouseEvent& event);
  void set_hot(int cell);
  [[nodiscard]] int label_margin() const;
  [[nodiscard]] int row_height() const;

  uint8_t* table_;
  SchedulerEdit edit_;
  int hot_ = -1;  // the cell under the mouse
};

}  // namespace ke
