// What every page below the torrent list offers the tab control: it is told the torrent
// to show (or none) and refreshes itself from the engine's copies. GUI thread.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "session/engine_api.h"

namespace ke {

class DetailPage : public QWidget {
 public:
  using QWidget::QWidget;
  // Shows `torrent` (none: an empty page) as the engine has it now. Called on every
  // refresh of the window while the page is visible, on a selection change and when the
  // page becomes visible.
  virtual void set_torrent_and_refresh(const std::optional<TorrentId>& torrent) = 0;
  // Writes the page's list layout back into its setting (lists only).
  virtual void store_layout() {}
};

// A 0xRRGGBB colour of the Qt-free layer.
[[nodiscard]] inline QColor rgb_colour(uint32_t rgb) {
  return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

}  // namespace ke
