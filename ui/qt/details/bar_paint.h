// Drawing a row of colours (a resampled bar) into a rectangle. GUI thread.
#pragma once

#include <QPainter>
#include <QRect>
#include <cstdint>
#include <vector>

namespace ke {

// Fills `rect` with `colours` spread over its width, one colour per pixel column when
// there are as many, else each stretched over its share.
void paint_colour_row(QPainter& painter, const QRect& rect, const std::vector<uint32_t>& colours);
// Resamples `colours` to the rectangle's width and paints them, with a thin frame.
void paint_bar(QPainter& painter, const QRect& rect, const std::vector<uint32_t>& colours);

}  // namespace ke
