#include "app/ansi.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/fs.h"

namespace ke {
namespace {

// Written once at start-up before other threads exist; read-only afterwards.
unsigned g_char_size = 0;

}  // namespace

void switch_ansi_layer(bool ansi_mode) {
  // Only the flag turns the mode on: every system this runs on has the wide interfaces.
  if (!ansi_mode) return;
  // Windows-1252 is a single-byte code page.
  g_char_size = code_page_supported(kAnsiCodePage) ? 1 : 0;
}

unsigned ansi_char_size() {
  return g_char_size;
}

std::u16string system_text(std::u16string_view text) {
  if (g_char_size == 0) return std::u16string(text);
  std::string narrow;
  std::u16string wide;
  if (!wide_to_code_page(kAnsiCodePage, text.data(), text.size(), narrow) ||
      !code_page_to_wide(kAnsiCodePage, narrow.data(), narrow.size(), wide))
    return {};
  return wide;
}

size_t system_text_into(std::u16string_view text, char16_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  std::u16string converted = system_text(text);
  size_t n = std::min(converted.size(), capacity - 1);
  std::copy_n(converted.data(), n, out);
  out[n] = 0;
  return n;
}

bool replace_move(std::u16string_view from, std::u16string_view to) {
  // rename() replaces the target in one step (across file systems: copy over it, then
  // remove the source), so both modes share it.
  return fs_move_file(from, to) == 0;
}

}  // namespace ke
