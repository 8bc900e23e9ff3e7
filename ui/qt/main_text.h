// Wide text of the engine and Qt's strings, both UTF-16.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ke {

inline QString qs(std::u16string_view s) {
  return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

inline std::u16string u16s(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

}  // namespace ke
