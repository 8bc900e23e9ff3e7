// Bencoded values: the value tree, the strict parser, the encoder, typed lookups and the
// builders that every file and message writer uses.
//
// Threads: parsing, encoding and lookups keep no shared state; any thread may call them on
// values it owns. The wide-string lookups return text in one per-thread slot that the next
// wide lookup on the same thread replaces.
//
// Ownership: a BencValue owns its string bytes, its element or entry array, the key copies and
// every nested value. Its destructor (or benc_free) releases the lot. Values are move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ke {

enum BencKind : uint32_t {
  kBencNone = 0,  // a fresh value, or one that was freed
  kBencInt = 1,
  kBencString = 3,
  kBencList = 4,
  kBencDict = 5,
};

// Nesting deeper than this is refused by the parser (and its recursion stays bounded).
inline constexpr int kBencMaxDepth = 128;

struct BencEntry;

struct BencValue {
  BencKind kind = kBencNone;
  union {
    int64_t integer = 0;  // kBencInt
    char* bytes;          // kBencString: `count` bytes; parsed strings carry a NUL after them
    BencValue* items;     // kBencList: `count` elements
    BencEntry* entries;   // kBencDict: `count` entries
  };
  size_t count = 0;  // string length (without the hidden NUL), elements or entries

  BencValue() = default;
  BencValue(const BencValue&) = delete;
  BencValue& operator=(const BencValue&) = delete;
  BencValue(BencValue&& o) noexcept : kind(o.kind), integer(o.integer), count(o.count) {
    o.kind = kBencNone;
    o.integer = 0;
    o.count = 0;
  }
  BencValue& operator=(BencValue&& o) noexcept;
  ~BencValue();

  [[nodiscard]] bool is_int() const { return kind == kBencInt; }
  [[nodiscard]] bool is_string() const { return kind == kBencString; }
  [[nodiscard]] bool is_list() const { return kind == kBencList; }
  [[nodiscard]] bool is_dict() const { return kind == kBencDict; }
  // The string's bytes (empty view for any other kind).
  [[nodiscard]] std::string_view view() const {
    return kind == kBencString ? std::string_view(bytes, count) : std::string_view();
  }
};

// A dictionary entry: a heap copy of the key (NUL-terminated; the length does not count the
// NUL) and the value.
struct BencEntry {
  char* key = nullptr;
  size_t key_length = 0;
  BencValue value;

  [[nodiscard]] std::string_view key_view() const { return {key, key_length}; }
};

// The byte range of the value of "info" in the outermost dictionary.
struct BencSpan {
  const char* begin = nullptr;
  const char* end = nullptr;
  [[nodiscard]] bool found() const { return begin != nullptr; }
  [[nodiscard]] size_t size() const { return size_t(end - begin); }
};

// ---- Parsing and loading ----

// Parses exactly one value at `begin`; bytes after it are left alone. Returns the pointer
// just past the value, or nullptr on any error (then nothing stays allocated and `out` has
// kind kBencNone). `out` is freed first. When `info` is given it receives the span of the
// value of the key "info" in the outermost dictionary (the last such key wins), and is
// cleared when there is none.
[[nodiscard]] const char* bdecode(const char* begin, const char* end, BencValue* out,
                                  BencSpan* info = nullptr);
// True only when one value was parsed and it used exactly all `length` bytes.
[[nodiscard]] bool bdecode_all(const void* data, size_t length, BencValue* out);

// Results of benc_load_file.
enum BencLoadResult : int {
  kBencLoadedFile = 0,      // the path itself was read and parsed whole
  kBencLoadedFallback = 1,  // path.new or path.old was used
  kBencLoadNone = 2,        // none of the three exists or parses
  kBencLoadReadError = 3,   // a file exists but cannot be read
};
// Tries path, path.new, path.old; the first that parses whole wins. Any thread.
[[nodiscard]] int benc_load_file(std::u16string_view path, BencValue* out);

// ---- Encoding ----

// Appends the encoding of `value` to `out`. Dictionaries are written in stored order; kind
// kBencNone writes nothing. Safe to call from several threads at once.
void bencode_append(const BencValue& value, std::string& out);
[[nodiscard]] std::string bencode(const BencValue& value);
// The encoding in a new heap buffer of exactly *out_length bytes; free it with mem_free.
[[nodiscard]] char* bencode(const BencValue& value, size_t* out_length);

// ---- Typed lookups ----
// A null container, a container of the wrong kind, a missing key, an index out of range and
// a value of the wrong kind all give null or the default. Only the wide forms allocate.

// The first entry whose key equals `key`.
[[nodiscard]] const BencValue* dict_find(const BencValue* dict, std::string_view key);
[[nodiscard]] BencValue* dict_find(BencValue* dict, std::string_view key);
[[nodiscard]] const BencValue* dict_get_dict(const BencValue* dict, std::string_view key);
[[nodiscard]] BencValue* dict_get_dict(BencValue* dict, std::string_view key);
[[nodiscard]] const BencValue* dict_get_list(const BencValue* dict, std::string_view key);
[[nodiscard]] BencValue* dict_get_list(BencValue* dict, std::string_view key);
[[nodiscard]] const char* dict_get_string(const BencValue* dict, std::string_view key,
                                          size_t* out_length = nullptr);
// A string of exactly n bytes (20-byte hashes and ids), else null.
[[nodiscard]] const char* dict_get_string_of_len(const BencValue* dict, std::string_view key,
                                                 size_t n);
// The string converted to wide text (code page 0: UTF-8 when valid, else ANSI). The result
// lives in this thread's slot until the next wide lookup on this thread.
[[nodiscard]] const char16_t* dict_get_wstring(const BencValue* dict, std::string_view key,
                                               unsigned code_page = 0);
// The integer's low 32 bits, or the default.
[[nodiscard]] int32_t dict_get_int(const BencValue* dict, std::string_view key, int32_t def);
[[nodiscard]] int64_t dict_get_int64(const BencValue* dict, std::string_view key, int64_t def);

[[nodiscard]] const BencValue* list_get(const BencValue* list, size_t i);
[[nodiscard]] const BencValue* list_get_dict(const BencValue* list, size_t i);
[[nodiscard]] BencValue* list_get_dict(BencValue* list, size_t i);
[[nodiscard]] const BencValue* list_get_list(const BencValue* list, size_t i);
[[nodiscard]] BencValue* list_get_list(BencValue* list, size_t i);
[[nodiscard]] const char* list_get_string(const BencValue* list, size_t i,
                                          size_t* out_length = nullptr);
[[nodiscard]] const char16_t* list_get_wstring(const BencValue* list, size_t i,
                                               unsigned code_page = 0);
[[nodiscard]] int32_t list_get_int(const BencValue* list, size_t i, int32_t def);

// ---- Building ----
// Every setter frees what the value held before. Built strings have no hidden NUL.

void benc_set_int(BencValue* v, int64_t n);
void benc_set_int32(BencValue* v, int32_t n);  // sign-extended
void benc_set_cstring(BencValue* v, const char* text);  // the bytes without the NUL
void benc_set_bytes(BencValue* v, const void* data, size_t n);
void benc_set_string(BencValue* v, std::string_view s);
// Takes ownership of a mem_alloc'd buffer of n bytes.
void benc_adopt_bytes(BencValue* v, char* data, size_t n);
// Stored as UTF-8; a null text gives an empty string with a null pointer.
void benc_set_wstring(BencValue* v, const char16_t* text);
void benc_make_list(BencValue* v);
void benc_make_dict(BencValue* v);
// A new empty slot (kind kBencNone) at the end of the list; the array grows by exactly one.
// The pointer stays valid until the list changes again.
[[nodiscard]] BencValue* list_append(BencValue* list);
// The value slot for `key`: an existing entry has its value freed and is reused; otherwise a
// new entry is inserted at its sorted place (unsigned bytes, a shorter key before its
// extensions). The caller fills the slot; the pointer stays valid until the dict changes.
[[nodiscard]] BencValue* dict_set(BencValue* dict, std::string_view key);
// Releases everything the value owns and leaves it with kind kBencNone.
void benc_free(BencValue* v);

}  // namespace ke
