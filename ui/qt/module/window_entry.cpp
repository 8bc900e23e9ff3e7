// The entry of the window module: the only symbol the program looks up in it.
#include "ui/qt/window_program.h"

extern "C" __attribute__((visibility("default"))) const ke::WindowCalls* kestrune_window_calls() {
  return &ke::window_calls();
}
