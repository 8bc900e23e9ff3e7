/*
 * Finds images and icons by name, in a fixed order. First comes an override file in the settings
 * folder. For icons only, the desktop theme comes next. Then the built-in resource is tried. Last,
 * for icons only, the toolkit's own missing drawing, whose resources are registered on first need.
 * strip_image cuts one tile out of a horizontal strip.
 */
#include "ui/qt/toolkit/images.h"

#include <QBitmap>
#include <QFileInfo>

#include "foundation/files.h"
#include "ui/qt/toolkit/ui_text.h"

// Resources compiled into a static library are registered only when something refers to
// them.
static void init_toolkit_resources() {
  Q_INIT_RESOURCE(toolkit);
}

namespace ke {

QString override_path(const QString& name) {
  // Names containing a slash are refused, so only a file directly in the settings folder can
  // override.
  if (name.isEmpty() || name.contains(u'/')) return {};
  const QString path = to_qstring(settings_path(to_u16(name)));
  return QFileInfo(path).isFile() ? path : QString();
}

QPixmap load_image(const QString& name, const QString& resource) {
  if (const QString path = override_path(name); !path.isEmpty()) {
    if (QPixmap image(path); !image.isNull()) return image;
  }
  return resource.isEmpty() ? QPixmap() : QPixmap(resource);
}

QPixmap strip_image(const QPixmap& strip, int index, int width) {
  // Example: width 16 and index 2 need a strip at least 48 wide, and the tile is x 32..47 at full
  // height.
  if (strip.isNull() || index < 0 || (index + 1) * width > strip.width()) return {};
  QPixmap image = strip.copy(index * width, 0, width, strip.height());
  image.setMask(image.createMaskFromColor(QColor(255, 0, 255)));
  return image;
}

QIcon load_icon(const QString& name, const QString& resource, const QString& theme_name) {
  if (const QString path = override_path(name); !path.isEmpty()) {
    // An override counts only if it yields sizes or loads as a pixmap; otherwise the next source
    // is tried.
    if (QIcon icon(path); !icon.availableSizes().isEmpty() || !QPixmap(path).isNull()) {
      return icon;
    }
  }
  if (!theme_name.isEmpty() && QIcon::hasThemeIcon(theme_name)) return QIcon::fromTheme(theme_name);
  if (!resource.isEmpty()) {
    if (QIcon icon(resource); !icon.pixmap(16, 16).isNull()) return icon;
  }
  // The comma expression runs the registration once, on the first fall-through to the missing
  // drawing.
  static const bool registered = (init_toolkit_resources(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/toolkit/missing.svg"));
}

}  // namespace ke
