/*
 * Paints colour bars: runs of equal colours are filled as single rectangles, and a bar is
 * resampled to its inner width and framed.
 */
#include "ui/qt/details/bar_paint.h"

#include "ui/detail_general.h"
#include "ui/qt/details/detail_page.h"

namespace ke {

void paint_colour_row(QPainter& painter, const QRect& rect, const std::vector<uint32_t>& colours) {
  if (colours.empty() || rect.width() <= 0) return;
  const int n = int(colours.size());
  int start = 0;
  // Runs of one colour are filled at once.
  for (int i = 1; i <= n; ++i) {
    if (i < n && colours[size_t(i)] == colours[size_t(start)]) continue;
    // Edges are proportional, computed in 64 bits so width x index cannot overflow. For width 10
    // and n 4, a run over items 1..2 spans x 2 to 7.
    const int x0 = rect.left() + int(int64_t(rect.width()) * start / n);
    const int x1 = rect.left() + int(int64_t(rect.width()) * i / n);
    painter.fillRect(QRect(x0, rect.top(), x1 - x0, rect.height()),
                     rgb_colour(colours[size_t(start)]));
    start = i;
  }
}

void paint_bar(QPainter& painter, const QRect& rect, const std::vector<uint32_t>& colours) {
  const QRect inner = rect.adjusted(1, 1, -1, -1);
  paint_colour_row(painter, inner, resample_bar(colours, inner.width()));
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // Shrinking by one pixel keeps the 1-pixel outline inside `rect`, around the inner area painted
  // above.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

}  // namespace ke
