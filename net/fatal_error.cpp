#include "net/fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/text.h"

namespace ke {
namespace {

std::atomic<FatalErrorHook> g_hook{nullptr};

}  // namespace

void set_fatal_error_hook(FatalErrorHook hook) { g_hook = hook; }

void fatal_error(const char16_t* text) {
  if (!text) text = u"";
  if (FatalErrorHook hook = g_hook.load()) {
    hook(text);
  } else {
    std::string utf8 = wide_to_utf8(text);
    std::fprintf(stderr, "Kestrune: %s\n", utf8.c_str());
  }
  // Other threads may still run: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace ke
