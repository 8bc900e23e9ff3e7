/*
 * Finds the window module beside the executable, or else in KESTRUNE_WINDOW_MODULE_DIR, and keeps
 * the call table returned by its entry symbol in one global. window_module returns that global,
 * and use_window_calls sets it directly with no module.
 */
#include "app/window_module.h"

#include "foundation/text.h"
#include "platform/dynlib.h"
#include "platform/user_dirs.h"

namespace ke::app {

namespace {

const WindowCalls* g_window = nullptr;

constexpr const char* kModuleName = "kestrune-window.so";

}  // namespace

bool load_window_module(std::string* error) {
  if (g_window) return true;
  const std::string beside = wide_to_utf8(exe_dir()) + "/" + kModuleName;
  void* module = dynlib_open(beside.c_str());
  // The first failure's text is read at once because the second open would replace it. Both
  // reasons are joined with "; ".
  std::string why = dynlib_error();
  if (!module) {
    const std::string installed = std::string(KESTRUNE_WINDOW_MODULE_DIR "/") + kModuleName;
    module = dynlib_open(installed.c_str());
    if (!module) why += std::string("; ") + dynlib_error();
  }
  if (!module) {
    *error = why;
    return false;
  }
  using Entry = const WindowCalls* (*)();
  auto entry = reinterpret_cast<Entry>(dynlib_symbol(module, kWindowCallsSymbol));
  if (!entry) {
    *error = dynlib_error();
    return false;
  }
  g_window = entry();
  // A null table from the entry counts as failure and leaves error untouched.
  return g_window != nullptr;
}

const WindowCalls* window_module() {
  return g_window;
}

void use_window_calls(const WindowCalls* calls) {
  g_window = calls;
}

}  // namespace ke::app
