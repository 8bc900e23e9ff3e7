// Raw storage of element and entry arrays. Values and entries are relocated bytewise when an
// array moves (they hold no pointers into themselves), which keeps growth a plain realloc.
#pragma once

#include <cstring>
#include <new>

#include "bencode/bencode.h"
#include "foundation/memory.h"

namespace ke::detail {

// Resizes an array of T from `old_count` to `new_count` elements. New elements are
// default-constructed; elements past new_count must already be released by the caller.
template <class T>
[[nodiscard]] T* benc_resize(T* items, size_t old_count, size_t new_count) {
  auto* raw = static_cast<T*>(mem_realloc(static_cast<void*>(items), new_count * sizeof(T)));
  for (size_t i = old_count; i < new_count; ++i) new (raw + i) T();
  return raw;
}

}  // namespace ke::detail
