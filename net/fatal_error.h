// The last word of a process that cannot go on (network start-up failed, ...): the text is
// shown to the user, then the process ends with exit code 1. Any thread.
#pragma once

namespace ke {

// Shows a message. The user interface installs one that opens a box with no owner window,
// captioned "Kestrune", with an error icon, and returns when it is dismissed. Until then the
// text goes to stderr.
using FatalErrorHook = void (*)(const char16_t* text);
void set_fatal_error_hook(FatalErrorHook hook);

// Shows text through the hook and ends the process with exit code 1.
[[noreturn]] void fatal_error(const char16_t* text);

}  // namespace ke
