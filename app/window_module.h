// The window lives in a module of its own (kestrune-window.so), loaded only when the program
// shows a window, so that an instance without one never maps the toolkit's libraries. The
// module resolves the engine's functions from this executable, which exports them.
//
// Main thread: loaded once at start-up, before any other thread reads window_module().
#pragma once

#include <string>

#include "ui/qt/window_program.h"

namespace ke::app {

// Loads the module: beside the executable (a build tree, or an installation that keeps them
// together), else from the installed library folder. False with `error` set (the loader's
// own words) when it cannot be loaded.
[[nodiscard]] bool load_window_module(std::string* error);
// The window's calls once loaded; null without a window.
[[nodiscard]] const WindowCalls* window_module();
// For programs that link the window in: its calls, without a module.
void use_window_calls(const WindowCalls* calls);

}  // namespace ke::app
