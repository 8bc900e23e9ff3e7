// The program's delayed tooltip. A widget offers tips by giving a tip source; when the
// pointer rests over it (no move for 750 ms, looked at every 100 ms) the source is asked
// for the text at that point, and a non-empty text shows word-wrapped within 150 pixels,
// 2 pixels right of and 18 below the pointer. The tip goes away after 4 seconds, on any
// mouse button, or when the pointer leaves the widget; a pointer that rests again right
// after a tip went away gets the next one after 50 ms, without the fade-in.
// GUI thread.
#pragma once

#include <QPoint>
#include <QString>
#include <functional>

class QWidget;

namespace ke {

// Asked with the point in the widget's coordinates; an empty text shows nothing.
using TipSource = std::function<QString(const QPoint& local)>;

// Registers (or, with an empty source, removes) the widget's tip source. The entry goes
// away with the widget.
void set_tip_source(QWidget* widget, const TipSource& source);

// The tip window while a tip shows, else null (for tests and screenshots).
[[nodiscard]] QWidget* visible_tip();

}  // namespace ke
