// The UI string table. The English texts are one block of Latin-1 bytes; on first use
// each byte is widened to one unit and the item separator 0x01 becomes NUL. The current
// table starts as a copy of the English pointers; replacements are owned copies.
#include "foundation/ui_strings.h"

#include <mutex>
#include <string>

namespace ke {
namespace {

constexpr char kEnglishBytes[] =
#include "foundation/detail/ui_strings_en.inc"
    ;

// Counts NUL bytes except the array's own final terminator, so the assertion below ties the block
// to kUiStringCount at compile time.
constexpr int count_texts(const char* block, size_t size) {
  int n = 0;
  for (size_t i = 0; i + 1 < size; ++i) n += block[i] == 0;
  return n;
}
static_assert(count_texts(kEnglishBytes, sizeof kEnglishBytes) == kUiStringCount,
              "the English block holds one NUL-terminated text per number");

struct Entry {
  const char16_t* text;
  size_t length;
};

// The english entries point into english_units, so that string is not resized once it is built.
// Each current entry points either there or into owned.
struct Table {
  std::u16string english_units;  // all English texts, each followed by its NUL
  Entry english[kUiStringCount];
  Entry current[kUiStringCount];
  std::u16string owned[kUiStringCount];  // replacement texts, NUL-terminated
};

// Built once, on first use from any thread.
Table& table() {
  // A function-local static is initialised once even under concurrent first calls. The table is
  // never freed, so its pointers stay valid until exit.
  static Table* t = [] {
    auto* tb = new Table;
    tb->english_units.resize(sizeof kEnglishBytes - 1);
    for (size_t i = 0; i + 1 < sizeof kEnglishBytes; ++i) {
      auto b = static_cast<unsigned char>(kEnglishBytes[i]);
      // Widening byte by byte reads the block as Latin-1. Each 0x01 becomes a NUL, so one entry
      // can hold several items, walked with ui_next_item.
      tb->english_units[i] = b == 0x01 ? u'\0' : char16_t(b);
    }
    // Each text ends at the first NUL byte of the block (separators were 0x01 there).
    size_t pos = 0;
    for (int n = 0; n < kUiStringCount; ++n) {
      size_t end = pos;
      while (kEnglishBytes[end] != 0) ++end;
      // The length includes the embedded item NULs; the bytes "A", 0x01, "B", NUL give length 3.
      tb->english[n] = {tb->english_units.data() + pos, end - pos};
      tb->current[n] = tb->english[n];
      pos = end + 1;
    }
    return tb;
  }();
  return *t;
}

bool in_range(int n) {
  return n >= 0 && n < kUiStringCount;
}

constexpr char16_t kEmpty[1] = {0};

}  // namespace

void ui_build_table() {
  (void)table();
}

const char16_t* ui_text(int n) {
  // An out-of-range number gives an empty text rather than failing.
  return in_range(n) ? table().current[n].text : kEmpty;
}

size_t ui_text_length(int n) {
  return in_range(n) ? table().current[n].length : 0;
}

const char16_t* ui_english(int n, size_t* length) {
  Entry e = in_range(n) ? table().english[n] : Entry{kEmpty, 0};
  if (length) *length = e.length;
  return e.text;
}

bool ui_is_english(int n) {
  // Compares pointers, so a replacement whose content equals the English text still counts as
  // replaced.
  return in_range(n) && table().current[n].text == table().english[n].text;
}

void ui_set_text(int n, const char16_t* text) {
  size_t len = 0;
  // A null text becomes empty. The length is measured only up to the first NUL, so a replacement
  // holding several items needs the counted overload.
  if (!text) text = kEmpty;
  while (text[len]) ++len;
  ui_set_text(n, text, len);
}

void ui_set_text(int n, const char16_t* text, size_t length) {
  if (!in_range(n)) return;
  Table& t = table();
  // The replacement is copied into owned[n], so the caller's buffer may be released afterwards.
  t.owned[n].assign(text ? text : kEmpty, text ? length : 0);
  t.current[n] = {t.owned[n].c_str(), length};
}

void ui_reset_texts() {
  Table& t = table();
  for (int n = 0; n < kUiStringCount; ++n) {
    t.current[n] = t.english[n];
    // Swapping with an empty string releases the storage rather than only clearing it.
    std::u16string().swap(t.owned[n]);
  }
}

const char16_t* ui_next_item(const char16_t* item) {
  while (*item) ++item;
  // Steps past the item's NUL. Nothing marks the last item, so the caller must know how many items
  // the entry holds.
  return item + 1;
}

namespace {

struct DialogTexts {
  int16_t template_id;
  int16_t count;
  int16_t numbers[21];
};

constexpr DialogTexts kDialogs[] = {
    {30, 3, {31, 32, 33}},
    {31, 18, {34, 35, 0, 36, 37, 38, 39, 0, 40, 0, 41, 0, 0, 42, 0, 43, 44, 45}},
    {32, 6, {46, 0, 47, 48, 0, 49}},
    {41, 21, {50, 51, 0, 52, 53, 54, 55, 0, 56, 57, 0, 58, 0, 59, 0, 60, 0, 0, 61, 62, 63}},
    {34, 5, {0, 0, 64, 65, 0}},
    {37, 4, {66, 0, 67, 0}},
    {35, 5, {0, 68, 0, 69, 70}},
    {36, 17, {0, 0, 71, 72, 73, 74, 0, 75, 76, 0, 77, 0, 78, 0, 79, 0, 80}},
    {39, 4, {0, 0, 81, 82}},
    {38, 4, {0, 0, 83, 0}},
    {19, 6, {84, 0, 85, 86, 87, 0}},
    {20, 19, {0, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105}},
    {21, 17, {0, 106, 107, 0, 108, 109, 0, 110, 111, 112, 113, 114, 0, 115, 116, 0, 117}},
    {22, 17, {0, 118, 119, 0, 120, 121, 122, 123, 124, 0, 125, 0, 126, 0, 127, 128, 0}},
    {23, 19, {0, 129, 130, 0, 131, 0, 132, 0, 133, 134, 135, 0, 136, 0, 137, 138, 139, 140, 141}},
    {24, 11, {0, 142, 143, 0, 144, 0, 145, 146, 147, 0, 148}},
    {25, 11, {0, 149, 150, 0, 151, 152, 0, 153, 0, 154, 155}},
    {26, 15, {0, 156, 157, 0, 158, 159, 160, 161, 0, 162, 0, 163, 164, 165, 166}},
    {27, 9, {0, 167, 0, 168, 169, 170, 0, 171, 172}},
    {40, 12, {0, 173, 174, 0, 175, 176, 0, 177, 178, 179, 180, 0}},
    {33, 21, {181, 182, 183, 184, 0,   185, 186, 0, 187, 0,  188,
              189, 190, 191, 0,   192, 193, 0,   0, 194, 195}},
};

}  // namespace

// Searches the fixed table linearly; count tells how many leading entries of numbers belong to the
// template.
const int16_t* ui_dialog_texts(int template_id, size_t* count) {
  for (const DialogTexts& d : kDialogs) {
    if (d.template_id == template_id) {
      if (count) *count = size_t(d.count);
      return d.numbers;
    }
  }
  // An unknown template gives nullptr with a count of 0.
  if (count) *count = 0;
  return nullptr;
}

}  // namespace ke
