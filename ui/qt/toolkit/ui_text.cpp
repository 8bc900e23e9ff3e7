/*
 * Converts between the UTF-16 string table and Qt strings, and applies dialog caption tables to
 * widgets. Table texts are length-bounded UTF-16 runs whose items are separated by NUL characters.
 * set_captions reads a table of text ids and hands each non-zero id to set_control_text, which
 * picks the setter by widget type.
 */
#include "ui/qt/toolkit/ui_text.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "foundation/ui_strings.h"

namespace ke {

QString to_qstring(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string to_u16(const QString& text) {
  // QString holds UTF-16 code units, so its buffer is reinterpreted as char16_t and copied by
  // length, not up to a terminator.
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

QString ui_qstring(int n) {
  std::u16string_view text(ui_text(n), ui_text_length(n));
  return to_qstring(text.substr(0, text.find(u'\0')));
}

QStringList ui_items(int n) {
  // Bounded by the length: the last item may be ended by the table's terminator alone.
  std::u16string_view text(ui_text(n), ui_text_length(n));
  QStringList items;
  while (!text.empty()) {
    size_t end = text.find(u'\0');
    std::u16string_view item = text.substr(0, end);
    // An empty item is the final empty one of a list, or two separators in a row; either ends the
    // list.
    if (item.empty()) break;
    items.push_back(to_qstring(item));
    if (end == std::u16string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return items;
}

void set_control_text(QWidget* control, const QString& text) {
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    // Frame titles carry blanks for the old frame drawing; Qt spaces them itself.
    group->setTitle(text.trimmed());
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
  } else if (control) {
    control->setWindowTitle(text);
  }
}

void set_captions(QWidget* window, int template_id, QWidget* const* controls, size_t count) {
  size_t entries = 0;
  const int16_t* texts = ui_dialog_texts(template_id, &entries);
  if (!texts || entries == 0) return;
  if (window && texts[0] != 0) window->setWindowTitle(ui_qstring(texts[0]));
  // Entry 0 is the window caption, so control i takes entry i + 1; the loop stops at the shorter
  // of the two lists.
  for (size_t i = 0; i < count && i + 1 < entries; ++i) {
    if (controls[i] && texts[i + 1] != 0) set_control_text(controls[i], ui_qstring(texts[i + 1]));
  }
}

void set_captions(QWidget* window, int template_id, std::initializer_list<QWidget*> controls) {
  set_captions(window, template_id, controls.begin(), controls.size());
}

}  // namespace ke
