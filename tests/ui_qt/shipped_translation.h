// The texts of a translation shipped in app/lang/, put into the string table as the program
// would after reading it (ui_reset_texts() restores English).
#pragma once

#include <QFile>
#include <QString>
#include <string>

#include "app/language.h"
#include "foundation/ui_strings.h"

namespace ke::test {

// Puts the texts of app/lang/<code>.lang.txt into the string table; false when the file
// cannot be read.
inline bool apply_shipped_translation(const std::string& code) {
  QFile file(QStringLiteral(KESTRUNE_SOURCE_DIR "/app/lang/") + QString::fromStdString(code) +
             QStringLiteral(".lang.txt"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  Translation t;
  parse_translation(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), &t);
  for (const Translation::Item& item : t.items)
    ui_set_text(item.number, item.text.data(), item.text.size());
  return !t.items.empty();
}

}  // namespace ke::test
