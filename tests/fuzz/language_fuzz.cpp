// Language files from outside: the first byte picks the parser. 0: the pack's index and,
// for each entry whose data lies in the input, its unpacking; otherwise: the translation
// text file. Every result stays within the bounds the formats give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/language.h"
#include "foundation/ui_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  size_t length = size - 1;
  if (data[0] == 0) {
    size_t count = 0;
    std::vector<ke::LanguageEntry> entries;
    if (!ke::parse_language_index(body, length, &count, &entries)) return 0;
    if (count > 255 || (!entries.empty() && entries.size() != count)) std::abort();
    for (const ke::LanguageEntry& e : entries) {
      if (e.offset > length || e.packed_size > length - e.offset) continue;
      std::u16string texts;
      std::vector<uint32_t> starts;
      if (!ke::unpack_language(e, body + e.offset, e.packed_size, &texts, &starts)) continue;
      if (starts.size() != size_t(ke::kUiStringCount) + 1 || starts.back() > texts.size())
        std::abort();
      for (size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1] || texts[starts[i] - 1] != 0) std::abort();
    }
    return 0;
  }
  ke::Translation tr;
  ke::parse_translation(body, length, &tr);
  for (const ke::Translation::Item& item : tr.items)
    if (item.number < 0 || item.number >= ke::kUiStringCount) std::abort();
  if (tr.unknown_logged == tr.unknown_log.empty()) std::abort();
  return 0;
}
