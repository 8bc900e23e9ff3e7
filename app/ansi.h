// The narrow-text mode ("/ANSI", --ansi): every text the program hands to the system, and
// every text it gets back, passes through the ANSI code page (Windows-1252), as on systems
// whose interfaces take 8-bit text only. This system always has wide interfaces, so the
// mode is on only when asked for; then texts keep exactly what survives the code page (a
// character it lacks shows as '?'), and moving a file onto an existing one still replaces
// it. Nothing else in the program needs to know which mode is on.
//
// switch_ansi_layer runs once at start-up, before any window exists and before other
// threads start; the rest may be called from any thread afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ke {

// Paths given back to callers are clipped to this many characters, terminator included.
inline constexpr size_t kAnsiPathCapacity = 260;

// Switches the layer on when `ansi_mode` (the "/ANSI" switch) is set; off, nothing changes.
void switch_ansi_layer(bool ansi_mode);
// The largest number of bytes per character of the ANSI code page while the layer is on,
// 0 while it is off: the one sign of the mode.
[[nodiscard]] unsigned ansi_char_size();

// A text on its way to the system (window and control texts, list and menu items, file
// names): unchanged when the layer is off, else what the code page keeps of it. Item
// separators (NUL) inside the text are kept.
[[nodiscard]] std::u16string system_text(std::u16string_view text);
// A text from the system into the caller's buffer of `capacity` units (at least 1), clipped
// and terminated; returns the units written before the terminator.
size_t system_text_into(std::u16string_view text, char16_t* out, size_t capacity);

// Moves a file onto `to`, replacing a file already there, in both modes.
[[nodiscard]] bool replace_move(std::u16string_view from, std::u16string_view to);

}  // namespace ke
