/*
 * Shows two painted bars above a scrolling surface of labelled fields. set_torrent_and_refresh
 * copies a GeneralSnapshot from the engine, turns it into value texts and bar colours, and asks
 * both surfaces to repaint. The paint code then reads only these members. places() recomputes the
 * field positions from the current font and viewport width. Painting, field_at, the tooltip and
 * the right-click menu all use it, so hit-testing matches what is drawn.
 */
#include "ui/qt/details/general_page.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/qt/details/bar_paint.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/painted_box.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/tooltip.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kBarX = 80;
constexpr int kBarHeight = 22;
constexpr int kBarRowHeight = 26;
constexpr int kBarStripHeight = 5;  // the progress strip on top of the piece bar
constexpr int kRowHeight = 19;

// The width a value may take before it is shortened.
int value_room(const FieldPlace& p) {
  // The value's room ends 6 pixels before the field's right edge and is clamped at 0 for narrow
  // viewports. For example, right 300 and value_x 120 give 174.
  return std::max(0, p.right - 6 - p.value_x);
}

}  // namespace

GeneralPage::GeneralPage(QWidget* parent) : DetailPage(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bars_ = new PaintedBox(this);
  // This is enough height for two 26-pixel bar rows plus the 4-pixel top offset that paint_bars
  // starts from.
  bars_->setFixedHeight(2 * kBarRowHeight + 4);
  bars_->set_paint([this](QPainter& p, const QRect& r) { paint_bars(p, r); });
  fields_ = new ScrollBox(kGeneralContentHeight, this);
  fields_->set_paint([this](QPainter& p, const QRect& r) { paint_fields(p, r); });
  fields_->set_mouse([this](const QMouseEvent& e) { on_mouse(e); });
  // A value too long for its room shows whole as a tip.
  set_tip_source(fields_->viewport(), [this](const QPoint& local) {
    // The tip's point is in viewport coordinates. Adding the scroll position turns it into content
    // coordinates, which field_at expects.
    const int f = field_at(local + QPoint(0, fields_->position()));
    if (f < 0) return QString();
    const FieldPlace p = places()[size_t(f)];
    const QString text = to_qstring(texts_[size_t(f)]);
    // The width and room are measured exactly as in paint_fields. So the whole text appears as a
    // tip exactly when the painted value is elided.
    return fontMetrics().horizontalAdvance(text) > value_room(p) ? text : QString();
  });
  layout->addWidget(bars_);
  layout->addWidget(fields_, 1);
}

void GeneralPage::set_torrent_and_refresh(const std::optional<TorrentId>& torrent) {
  // engine_general writes snapshot_ only on success. With no torrent or a failed call, the
  // snapshot is reset so no stale values stay behind.
  shown_ = torrent && engine_general(*torrent, &snapshot_);
  if (!shown_) snapshot_ = GeneralSnapshot{};
  texts_ = shown_ ? general_texts(snapshot_) : GeneralTexts{};
  // The colours are recomputed from the reset snapshot even when nothing is shown.
  have_colours_ = have_colours(snapshot_.have, snapshot_.num_pieces);
  avail_colours_ = availability_colours(snapshot_.availability);
  bars_->update();
  fields_->viewport()->update();
}

std::array<FieldPlace, kGeneralFieldCount> GeneralPage::places() const {
  const QFontMetrics fm = fontMetrics();
  std::array<int, kGeneralFieldCount> widths{};
  for (int f = 0; f < kGeneralFieldCount; ++f)
    widths[f] = fm.horizontalAdvance(ui_qstring(kGeneralLabels[f]));
  return general_places(fields_->viewport()->width(), widths);
}

void GeneralPage::paint_bars(QPainter& painter, const QRect& rect) {
  const QFontMetrics fm = fontMetrics();
  const QString labels[2] = {ui_qstring(kGeneralBarLabels[0]), ui_qstring(kGeneralBarLabels[1])};
  const QString values[2] = {shown_ ? to_qstring(permille_percent_text(snapshot_.progress))
                                    : QString(),
                             shown_ ? to_qstring(availability_text(snapshot_.copies)) : QString()};
  // The bars start at x 80 at least, and further right if a label plus 14 pixels needs more. A
  // 90-pixel label moves them to 104.
  const int bar_x = std::max({kBarX, fm.horizontalAdvance(labels[0]) + 14,
                              fm.horizontalAdvance(labels[1]) + 14});
  // The value column is at least 58 pixels, or wide enough for "100.0 %" plus 12. The bar keeps 10
  // pixels even in a very narrow window.
  const int text_room = std::max(58, fm.horizontalAdvance(QStringLiteral("100.0 %")) + 12);
  const int bar_width = std::max(10, rect.width() - bar_x - text_room);
  painter.setPen(palette().color(QPalette::WindowText));
  for (int row = 0; row < 2; ++row) {
    const QRect bar(bar_x, 4 + row * kBarRowHeight, bar_width, kBarHeight);
    painter.drawText(QRect(8, bar.top(), bar_x - 8, kBarHeight), Qt::AlignVCenter, labels[row]);
    painter.drawText(QRect(bar.right() + 8, bar.top(), text_room - 8, kBarHeight),
                     Qt::AlignVCenter, values[row]);
  }
  // Labels and empty values are still drawn above. Only the bars themselves are skipped without a
  // torrent or pieces.
  if (!shown_ || snapshot_.num_pieces == 0) return;
  // The piece bar: the progress strip over the pieces.
  const QRect bar(bar_x, 4, bar_width, kBarHeight);
  painter.fillRect(bar, rgb_colour(kBarMissing));
  const QRect strip(bar.left(), bar.top(), bar.width(), kBarStripHeight);
  // Progress is per mille and is multiplied in 64 bits. A 400-pixel strip at 250 fills 100 pixels.
  painter.fillRect(QRect(strip.left(), strip.top(),
                         int(int64_t(strip.width()) * snapshot_.progress / 1000), strip.height()),
                   rgb_colour(kBarHave));
  // The piece colours start one pixel below the progress strip, leaving a thin gap.
  const QRect pieces = bar.adjusted(0, kBarStripHeight + 1, 0, 0);
  paint_colour_row(painter, pieces, have_bar_.row(have_colours_, pieces.width()));
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.drawRect(bar.adjusted(0, 0, -1, -1));
  const QRect avail(bar_x, 4 + kBarRowHeight, bar_width, kBarHeight);
  // The availability colours are inset by one pixel so the frame drawn afterwards does not cover
  // them.
  const QRect inner = avail.adjusted(1, 1, -1, -1);
  paint_colour_row(painter, inner, avail_bar_.row(avail_colours_, inner.width()));
  painter.drawRect(avail.adjusted(0, 0, -1, -1));
}

void GeneralPage::paint_fields(QPainter& painter, const QRect& rect) {
  // The headings never narrow below 200 pixels. A narrower viewport simply clips them.
  const int width = std::max(fields_->viewport()->width() - 8, 200);
  const QPalette pal = palette();
  for (int s = 0; s < 3; ++s) {
    const QRect heading(4, kGeneralHeadingY[s], width, kGeneralHeadingHeight);
    painter.fillRect(heading, pal.color(QPalette::Mid));
    painter.setPen(pal.color(QPalette::Light));
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(heading.adjusted(6, 0, 0, 0), Qt::AlignVCenter, ui_qstring(kGeneralHeadings[s]));
  }
  // This restores the normal font after the bold headings, before the fields are drawn.
  painter.setFont(font());
  const QFontMetrics fm = fontMetrics();
  const auto place = places();
  for (int f = 0; f < kGeneralFieldCount; ++f) {
    const FieldPlace& p = place[f];
    painter.setPen(pal.color(QPalette::PlaceholderText));
    painter.drawText(QRect(p.label_x, p.y, p.value_x - p.label_x, kRowHeight), Qt::AlignVCenter,
                     ui_qstring(kGeneralLabels[f]));
    painter.setPen(pal.color(QPalette::WindowText));
    const int room = value_room(p);
    // Middle elision keeps both ends of a long value visible, such as a path's drive and its file
    // name.
    painter.drawText(QRect(p.value_x, p.y, room, kRowHeight), Qt::AlignVCenter,
                     fm.elidedText(to_qstring(texts_[size_t(f)]), Qt::ElideMiddle, room));
  }
  (void)rect;
}

int GeneralPage::field_at(const QPoint& pos) const {
  const auto place = places();
  for (int f = 0; f < kGeneralFieldCount; ++f) {
    const FieldPlace& p = place[f];
    // Only the value column, from value_x to right, counts as a hit. Labels do not.
    if (pos.y() >= p.y && pos.y() < p.y + kRowHeight && pos.x() >= p.value_x && pos.x() < p.right)
      return f;
  }
  return -1;
}

void GeneralPage::on_mouse(const QMouseEvent& event) {
  if (event.type() != QEvent::MouseButtonRelease || event.button() != Qt::RightButton) return;
  const int f = field_at(event.position().toPoint());
  // Empty values get no menu, so an empty text is never copied.
  if (f < 0 || texts_[size_t(f)].empty()) return;
  if (popup_menu(kGeneralMenu) == kGeneralCopy)
    set_clipboard_text(general_copy_text(GeneralField(f), texts_[size_t(f)]));
}

}  // namespace ke
