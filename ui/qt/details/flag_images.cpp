/*
 * Builds the list of flag icons on the first request and hands them out by index. A flags.bmp
 * found through load_image takes precedence and is cut into 16-pixel cells. Without it, the
 * compiled-in SVG strip is rendered one cell at a time at twice the flag size. An index outside
 * the list gives a null icon.
 */
#include "ui/qt/details/flag_images.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <vector>

#include "session/settings.h"
#include "ui/qt/toolkit/images.h"

// Q_INIT_RESOURCE may not be used inside a namespace, so it is wrapped in this file-scope helper.
static void init_flag_resources() {
  Q_INIT_RESOURCE(flags);
}

namespace ke {

namespace {

constexpr int kFlagWidth = 16;
constexpr int kFlagHeight = 11;
// Our flags are drawn for this scale and shrink well to 1.
constexpr int kDrawScale = 2;

// One cell of our strip, drawn alone through its view box.
QPixmap draw_flag(QSvgRenderer& strip, int index) {
  // The pixmap is 32 by 22 pixels. A device pixel ratio of 2 is set afterwards, so it reports the
  // logical 16 by 11 size.
  QPixmap image(kFlagWidth * kDrawScale, kFlagHeight * kDrawScale);
  image.fill(Qt::transparent);
  // The renderer is shared by every call, so each call resets its view box to its own cell. For
  // example, index 3 shows x from 48 to 64 of the strip.
  strip.setViewBox(QRectF(index * kFlagWidth, 0, kFlagWidth, kFlagHeight));
  QPainter painter(&image);
  strip.render(&painter);
  painter.end();
  image.setDevicePixelRatio(kDrawScale);
  return image;
}

std::vector<QIcon> load_flags() {
  std::vector<QIcon> flags;
  const QPixmap user = load_image(QStringLiteral("flags.bmp"), {});
  if (!user.isNull()) {
    // The integer division drops any partial last cell. A 100-pixel-wide bitmap gives 6 flags.
    for (int i = 0; i < user.width() / kFlagWidth; ++i)
      flags.emplace_back(strip_image(user, i, kFlagWidth));
    return flags;
  }
  init_flag_resources();
  QSvgRenderer strip(QStringLiteral(":/flags/flags.svg"));
  // If the SVG is invalid, the count is zero and flag_icon returns a null icon for every index.
  const int count = strip.isValid() ? strip.defaultSize().width() / kFlagWidth : 0;
  for (int i = 0; i < count; ++i) flags.emplace_back(draw_flag(strip, i));
  return flags;
}

}  // namespace

QIcon flag_icon(int index) {
  // This static is loaded once. Later changes to flags.bmp are not seen until the program
  // restarts.
  static const std::vector<QIcon> flags = load_flags();
  // The negative check comes first because the cast to size_t would turn -1 into a huge index.
  if (index < 0 || size_t(index) >= flags.size()) return {};
  return flags[size_t(index)];
}

QIcon peer_flag_icon(const PeerSnapshot& peer) {
  return g_settings.resolve_peerips ? flag_icon(peer.flag) : QIcon();
}

}  // namespace ke
