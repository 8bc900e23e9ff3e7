/*
 * Draws the global upload and download graph from a SpeedHistory held by reference, so the history
 * must outlive the page. A refresh only schedules a repaint, and painting reads history_ directly.
 * paint sizes the left margin from the top scale label and asks speed_plot for the plot rectangle
 * and coordinate mapping. It then draws the grid, frame, captions and labels, and finally the two
 * rate lines.
 */
#include "ui/qt/details/speed_page.h"

#include <QPainter>
#include <QPolygon>
#include <QVBoxLayout>

#include "ui/qt/toolkit/painted_box.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

SpeedPage::SpeedPage(const SpeedHistory& history, QWidget* parent)
    : DetailPage(parent), history_(history) {
  box_ = new PaintedBox(this);
  box_->set_paint([this](QPainter& p, const QRect& r) { paint(p, r); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box_);
}

void SpeedPage::set_torrent_and_refresh(const std::optional<TorrentId>&) {
  box_->update();  // the rates are global: no torrent of their own
}

void SpeedPage::paint(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, rgb_colour(kSpeedBackground));
  const QFontMetrics fm = painter.fontMetrics();
  const uint32_t top_value = history_.scale_top();
  const QString top_label = to_qstring(scale_label(top_value));
  // Room for the vertical unit and the scale labels, and for the caption below.
  const int left = fm.height() + 4 + fm.horizontalAdvance(top_label) + 4;
  // The last argument reserves a font height plus 6 pixels below the plot for the caption.
  const SpeedPlot plot = speed_plot(rect.width(), rect.height(), left, fm.height() + 6);
  const QRect area(QPoint(plot.left, plot.top), QPoint(plot.right, plot.bottom));

  QPen dotted(rgb_colour(kSpeedFrame));
  dotted.setStyle(Qt::DotLine);
  painter.setPen(dotted);
  for (int q = 1; q <= 3; ++q) {
    // The dotted lines sit at one, two and three quarters of the height. With top 10 and bottom
    // 110, they fall at y 85, 60 and 35.
    const int y = plot.bottom - (plot.bottom - plot.top) * q / 4;
    painter.drawLine(plot.left, y, plot.right, y);
  }
  painter.setPen(rgb_colour(kSpeedFrame));
  painter.drawRect(area);
  painter.drawText(QRect(plot.left, plot.bottom + 2, plot.right - plot.left, fm.height() + 2),
                   Qt::AlignHCenter | Qt::AlignTop, ui_qstring(kSpeedCaption));
  const int label_right = plot.left - 4;
  // Both scale labels are centred vertically on the plot's top and bottom edges.
  painter.drawText(QRect(0, plot.top - fm.height() / 2, label_right, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, top_label);
  painter.drawText(QRect(0, plot.bottom - fm.height() / 2, label_right, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0.0"));
  painter.save();
  // After translating to the left edge and rotating by -90, the unit reads upwards and is centred
  // along the plot's height.
  painter.translate(2, (plot.top + plot.bottom) / 2);
  painter.rotate(-90);
  painter.drawText(QRect(-(plot.bottom - plot.top) / 2, 0, plot.bottom - plot.top, fm.height()),
                   Qt::AlignCenter, QStringLiteral("kB / s"));
  painter.restore();

  painter.setRenderHint(QPainter::Antialiasing);
  const auto series = [&](bool upload, uint32_t colour) {
    // There is one point per sample. SpeedPlot maps the sample index to x and the rate, scaled
    // against top_value, to y.
    QPolygon line(kSpeedSamples);
    for (int i = 0; i < kSpeedSamples; ++i)
      line[i] = QPoint(plot.x_of(i),
                       plot.y_of(upload ? history_.up(i) : history_.down(i), top_value));
    painter.setPen(QPen(rgb_colour(colour), 1.5));
    painter.drawPolyline(line);
  };
  series(true, kSpeedUpload);
  // Download is drawn last, so it lies on top where the two lines cross.
  series(false, kSpeedDownload);
}

}  // namespace ke
