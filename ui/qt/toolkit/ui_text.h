// Texts of the string table as Qt strings, and dialog captions from the dialog-text table.
// GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <string_view>

class QWidget;

namespace ke {

// Text n up to its first item separator (the whole text for a plain one).
[[nodiscard]] QString ui_qstring(int n);
// The items of list text n (combo-box entries, tab names, filters), without the final
// empty one.
[[nodiscard]] QStringList ui_items(int n);
[[nodiscard]] QString to_qstring(std::u16string_view text);
[[nodiscard]] std::u16string to_u16(const QString& text);

// Applies the dialog-text table of `template_id`: its first entry to the window caption,
// the following ones to `controls` in the order given (the creation order of the
// template). Entry 0, a null control or a missing entry leaves that text as it is.
// Buttons, labels, group boxes, check boxes, line edits and tab pages are understood;
// any other widget gets the text as its window title.
void set_captions(QWidget* window, int template_id, std::initializer_list<QWidget*> controls);

// The same for a control list built at run time.
void set_captions(QWidget* window, int template_id, QWidget* const* controls, size_t count);

// Sets the text of one control as set_captions does.
void set_control_text(QWidget* control, const QString& text);

}  // namespace ke
