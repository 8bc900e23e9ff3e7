// Libraries and functions looked up at run time (dlopen/dlsym). Libraries stay loaded for
// the life of the process. Any thread.
#pragma once

namespace ke {

// Loads a shared library by name (a bare name such as "libz.so.1" is searched the usual
// way). nullptr when it cannot be loaded.
[[nodiscard]] void* dynlib_open(const char* name);
// A function or variable of a loaded library, or nullptr.
[[nodiscard]] void* dynlib_symbol(void* library, const char* name);
// The loader's text for the last failure on this thread ("" when none).
[[nodiscard]] const char* dynlib_error();

}  // namespace ke
