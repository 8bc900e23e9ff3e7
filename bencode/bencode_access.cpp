// Typed lookups and builders.
#include <cstring>
#include <string>

#include "bencode/bencode.h"
#include "detail/benc_array.h"
#include "foundation/memory.h"
#include "foundation/text.h"

namespace ke {
namespace {

// The one wide result slot of this thread (see dict_get_wstring).
thread_local std::u16string t_wide_slot;

// Decodes in the requested code page and stores the result in this thread's slot, so the returned
// pointer stays valid only until the next wide lookup on the same thread. A string built with no
// storage decodes as the empty text "".
const char16_t* to_wide_slot(const BencValue* v, unsigned code_page) {
  if (v == nullptr || v->kind != kBencString) return nullptr;
  t_wide_slot = decode_text(code_page, v->bytes ? v->bytes : "", ptrdiff_t(v->count));
  return t_wide_slot.c_str();
}

// Passes v through only when it exists and has the wanted kind, so each typed getter reduces to a
// find plus this filter.
const BencValue* of_kind(const BencValue* v, BencKind kind) {
  return v != nullptr && v->kind == kind ? v : nullptr;
}

// out_length is written only on success, so a caller's earlier value survives a miss.
const char* string_of(const BencValue* v, size_t* out_length) {
  if (v == nullptr || v->kind != kBencString) return nullptr;
  if (out_length) *out_length = v->count;
  // A built empty string may have no storage; callers still get a valid pointer.
  return v->bytes ? v->bytes : "";
}

// Unsigned byte order, a shorter key before its extensions.
int compare_keys(const char* a, size_t an, std::string_view b) {
  // Compares only the common prefix first. For example, "ab" against "abc" finds the two shared
  // bytes equal and then returns -1 because the first key is shorter. memcmp compares unsigned
  // bytes, so 0x80 sorts after 0x7F.
  const size_t n = an < b.size() ? an : b.size();
  const int c = n ? std::memcmp(a, b.data(), n) : 0;
  if (c != 0) return c;
  return an < b.size() ? -1 : an > b.size() ? 1 : 0;
}

}  // namespace

// ---- Lookups ----

const BencValue* dict_find(const BencValue* dict, std::string_view key) {
  // A linear scan in stored order that does not rely on sorting, because parsed dictionaries keep
  // their input order. With duplicate keys, the first one wins.
  if (dict == nullptr || dict->kind != kBencDict) return nullptr;
  for (size_t i = 0; i < dict->count; ++i) {
    const BencEntry& e = dict->entries[i];
    if (e.key_length == key.size() && std::memcmp(e.key, key.data(), key.size()) == 0)
      return &e.value;
  }
  return nullptr;
}

BencValue* dict_find(BencValue* dict, std::string_view key) {
  return const_cast<BencValue*>(dict_find(static_cast<const BencValue*>(dict), key));
}

const BencValue* dict_get_dict(const BencValue* dict, std::string_view key) {
  return of_kind(dict_find(dict, key), kBencDict);
}

BencValue* dict_get_dict(BencValue* dict, std::string_view key) {
  return const_cast<BencValue*>(dict_get_dict(static_cast<const BencValue*>(dict), key));
}

const BencValue* dict_get_list(const BencValue* dict, std::string_view key) {
  return of_kind(dict_find(dict, key), kBencList);
}

BencValue* dict_get_list(BencValue* dict, std::string_view key) {
  return const_cast<BencValue*>(dict_get_list(static_cast<const BencValue*>(dict), key));
}

const char* dict_get_string(const BencValue* dict, std::string_view key, size_t* out_length) {
  return string_of(dict_find(dict, key), out_length);
}

const char* dict_get_string_of_len(const BencValue* dict, std::string_view key, size_t n) {
  size_t length = 0;
  const char* s = dict_get_string(dict, key, &length);
  return s && length == n ? s : nullptr;
}

const char16_t* dict_get_wstring(const BencValue* dict, std::string_view key,
                                 unsigned code_page) {
  return to_wide_slot(dict_find(dict, key), code_page);
}

int32_t dict_get_int(const BencValue* dict, std::string_view key, int32_t def) {
  const BencValue* v = of_kind(dict_find(dict, key), kBencInt);
  // Keeps the low 32 bits through unsigned casts. For example, 4294967301 (2^32 + 5) gives 5, -1
  // stays -1, and 2147483648 wraps to -2147483648.
  return v ? int32_t(uint32_t(uint64_t(v->integer))) : def;
}

int64_t dict_get_int64(const BencValue* dict, std::string_view key, int64_t def) {
  const BencValue* v = of_kind(dict_find(dict, key), kBencInt);
  return v ? v->integer : def;
}

// The index is checked against the element count: an index from outside data must not
// read past the array.
const BencValue* list_get(const BencValue* list, size_t i) {
  // An empty list fails here for every index, because count is 0.
  if (list == nullptr || list->kind != kBencList || i >= list->count) return nullptr;
  return &list->items[i];
}

const BencValue* list_get_dict(const BencValue* list, size_t i) {
  return of_kind(list_get(list, i), kBencDict);
}

BencValue* list_get_dict(BencValue* list, size_t i) {
  return const_cast<BencValue*>(list_get_dict(static_cast<const BencValue*>(list), i));
}

const BencValue* list_get_list(const BencValue* list, size_t i) {
  return of_kind(list_get(list, i), kBencList);
}

BencValue* list_get_list(BencValue* list, size_t i) {
  return const_cast<BencValue*>(list_get_list(static_cast<const BencValue*>(list), i));
}

const char* list_get_string(const BencValue* list, size_t i, size_t* out_length) {
  return string_of(list_get(list, i), out_length);
}

const char16_t* list_get_wstring(const BencValue* list, size_t i, unsigned code_page) {
  return to_wide_slot(list_get(list, i), code_page);
}

int32_t list_get_int(const BencValue* list, size_t i, int32_t def) {
  const BencValue* v = of_kind(list_get(list, i), kBencInt);
  return v ? int32_t(uint32_t(uint64_t(v->integer))) : def;
}

// ---- Builders ----

void benc_set_int(BencValue* v, int64_t n) {
  // Releases any old string, array or nested values before the union is reused, so nothing leaks
  // when a slot changes kind.
  benc_free(v);
  v->kind = kBencInt;
  v->integer = n;
}

void benc_set_int32(BencValue* v, int32_t n) { benc_set_int(v, int64_t(n)); }

void benc_adopt_bytes(BencValue* v, char* data, size_t n) {
  benc_free(v);
  v->kind = kBencString;
  v->bytes = data;
  v->count = n;
}

void benc_set_bytes(BencValue* v, const void* data, size_t n) {
  // Copies into storage owned by the value, so the caller's buffer can go away afterwards. No NUL
  // is appended.
  char* copy = static_cast<char*>(mem_alloc(n));
  if (n != 0) std::memcpy(copy, data, n);
  benc_adopt_bytes(v, copy, n);
}

void benc_set_string(BencValue* v, std::string_view s) { benc_set_bytes(v, s.data(), s.size()); }

void benc_set_cstring(BencValue* v, const char* text) {
  benc_set_bytes(v, text, text ? std::strlen(text) : 0);
}

void benc_set_wstring(BencValue* v, const char16_t* text) {
  if (text == nullptr) {
    // A null text is kept as an empty string with no storage. string_of and to_wide_slot map this
    // to "".
    benc_adopt_bytes(v, nullptr, 0);
    return;
  }
  benc_set_string(v, wide_to_utf8(text));
}

void benc_make_list(BencValue* v) {
  benc_free(v);
  v->kind = kBencList;
  // benc_free leaves count at 0, so the new list is empty with no array until list_append grows
  // it.
  v->items = nullptr;
}

void benc_make_dict(BencValue* v) {
  benc_free(v);
  v->kind = kBencDict;
  v->entries = nullptr;
}

BencValue* list_append(BencValue* list) {
  // benc_resize default-constructs the one new slot (kind kBencNone) and may move the array. That
  // move invalidates every earlier pointer into the list.
  list->items = detail::benc_resize(list->items, list->count, list->count + 1);
  return &list->items[list->count++];
}

BencValue* dict_set(BencValue* dict, std::string_view key) {
  // Replacing a key keeps its position and key copy, and only the old value is released.
  if (BencValue* existing = dict_find(dict, key)) {
    benc_free(existing);
    return existing;
  }
  // Binary search for the sorted place (parsed dictionaries may be unsorted; the entry
  // then still lands at a consistent place among its neighbours).
  size_t lo = 0, hi = dict->count;
  // Lower-bound search: the new key goes before the first key that is not smaller. For example,
  // with keys "a" and "c", inserting "b" tests "c" first (hi becomes 1), then "a" (lo becomes 1),
  // and so inserts at index 1.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const BencEntry& e = dict->entries[mid];
    if (compare_keys(e.key, e.key_length, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The added last element is an empty default entry, so overwriting it in the bytewise shift
  // below releases nothing.
  dict->entries = detail::benc_resize(dict->entries, dict->count, dict->count + 1);
  BencEntry* at = dict->entries + lo;
  // Shifts the tail up by one slot bytewise, which the array header allows because entries hold no
  // pointers into themselves.
  std::memmove(static_cast<void*>(at + 1), static_cast<void*>(at),
               (dict->count - lo) * sizeof(BencEntry));
  ++dict->count;
  // The slot still holds the bytes of the entry that moved to at+1. It is overwritten without
  // destruction, because those bytes are now owned by the next slot.
  new (at) BencEntry();
  // Keys get one extra byte so every stored key is NUL-terminated, matching parsed keys.
  at->key = static_cast<char*>(mem_alloc(key.size() + 1));
  if (!key.empty()) std::memcpy(at->key, key.data(), key.size());
  at->key[key.size()] = '\0';
  at->key_length = key.size();
  return &at->value;
}

}  // namespace ke
