// Images by name. A file of that name in the settings folder replaces the built-in image
// (users restyle the program that way); else the desktop's icon theme gives the icon where
// a theme name is given and the theme has it; else our own drawing from the resources.
// GUI thread.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace ke {

// `name`: the file name looked for in the settings folder ("toolbar.bmp");
// `resource`: the built-in image (":/main/toolbar.svg"). A null pixmap when neither loads.
[[nodiscard]] QPixmap load_image(const QString& name, const QString& resource);

// The same as an icon, with the desktop's theme icon `theme_name` between the two. With
// nothing found the toolkit's "missing image" drawing stands in, so a button never shows
// a hole.
[[nodiscard]] QIcon load_icon(const QString& name, const QString& resource,
                              const QString& theme_name = {});

// Image `index` of a strip of images `width` pixels wide side by side (the user's
// toolbar.bmp, tstatus.bmp, flags.bmp), with magenta 0xFF00FF transparent. A null pixmap
// when the strip holds no such image.
[[nodiscard]] QPixmap strip_image(const QPixmap& strip, int index, int width);

// The settings-folder file that overrides `name`, when one exists (else empty).
[[nodiscard]] QString override_path(const QString& name);

}  // namespace ke
