/*
 * Wrappers over dlopen, dlsym and dlerror that return nullptr for null or empty names before
 * reaching the loader.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace ke {

void* dynlib_open(const char* name) {
  if (!name || !*name) return nullptr;
  return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* dynlib_symbol(void* library, const char* name) {
  if (!library || !name || !*name) return nullptr;
  return ::dlsym(library, name);
}

const char* dynlib_error() {
  const char* e = ::dlerror();
  return e ? e : "";
}

}  // namespace ke
