// The General page: two bars at the top (the pieces we have, their availability) and,
// below, a scrolling surface with the Transfer, Tracker and General sections. A right click
// on a value offers "&Copy". GUI thread.
#pragma once

#include <array>

#include "ui/detail_general.h"
#include "ui/qt/details/detail_page.h"

namespace ke {

class PaintedBox;
class ScrollBox;

class GeneralPage : public DetailPage {
 public:
  explicit GeneralPage(QWidget* parent = nullptr);
  void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) override;

  // The value texts shown now (empty without a torrent).
  [[nodiscard]] const GeneralTexts& texts() const { return texts_; }
  // The field whose value lies under a point of the scrolling surface (content
  // coordinates), or -1.
  [[nodiscard]] int field_at(const QPoint& content_pos) const;

 private:
  void paint_bars(QPainter& painter, const QRect& rect);
  void paint_fields(QPainter& painter, const QRect& rect);
  void on_mouse(const QMouseEvent& event);
  [[nodiscard]] std::array<FieldPlace, kGeneralFieldCount> places() const;

  PaintedBox* bars_ = nullptr;
  ScrollBox* fields_ = nullptr;
  bool shown_ = false;  // a torrent is shown
  GeneralSnapshot snapshot_;
  GeneralTexts texts_;
  std::vector<uint32_t> have_colours_;
  std::vector<uint32_t> avail_colours_;
  BarCache have_bar_;
  BarCache avail_bar_;
};

}  // namespace ke
