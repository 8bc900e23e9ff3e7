// Loading, saving and editing the settings through their descriptors, and the loader that
// settings.dat, resume.dat and rss.dat share.
#include "session/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "platform/thread.h"

namespace ke {
namespace {

// UI string numbers of the in-use question and the recovered warning; load_state_file formats each
// with the file's path.
constexpr int kUiFileInUse = 482;
constexpr int kUiFileRecovered = 483;
// With 5 attempts and 200 ms, the first four read errors each wait 200 ms (800 ms in all) before
// the fifth asks the question.
constexpr int kSilentAttempts = 5;
constexpr uint32_t kRetryWaitMs = 200;

// The caller picks T from d.type, so T must match the variable that the row's location points at.
template <class T>
T& var(const SettingDesc& d) {
  return *static_cast<T*>(d.location);
}

// The table holds defaults in the ANSI code page; they are converted to wide text here, and a null
// default becomes empty.
std::u16string default_text(const SettingDesc& d) {
  return d.default_text ? ansi_to_wide(d.default_text) : std::u16string();
}

// Stores a number in the variable's width: low 8 bits for byte, and bool kept to 0 or 1;
// low 32 bits for int.
void store_number(const SettingDesc& d, int64_t v) {
  // Only the low bits survive: a byte setting given 300 stores 44, and an int setting given -1
  // keeps 0xFFFFFFFF, which reads back as -1.
  switch (d.type) {
    case kSettingInt:
      var<int32_t>(d) = static_cast<int32_t>(static_cast<uint32_t>(v));
      break;
    case kSettingByte:
      var<uint8_t>(d) = static_cast<uint8_t>(v);
      break;
    case kSettingBool:
      var<uint8_t>(d) = static_cast<uint8_t>(v) != 0;
      break;
    case kSettingInt64:
      var<int64_t>(d) = v;
      break;
    // Text, blob, bytes, ascii and list rows carry no number, so nothing is stored for them.
    default:
      break;
  }
}

// The number of an int, byte or bool setting; `is_default` tells whether it equals the
// default in the variable's width.
int32_t number_of(const SettingDesc& d, bool* is_default) {
  // Byte and bool are read as one unsigned byte and int as 32 bits. The default is cut to the same
  // width, so a byte default of 256 compares as 0. Callers pass only int, byte and bool rows.
  int32_t v = d.type == kSettingInt ? var<int32_t>(d) : var<uint8_t>(d);
  int32_t def = d.default_value;
  if (d.type == kSettingByte) def = static_cast<uint8_t>(def);
  if (d.type == kSettingBool) def = static_cast<uint8_t>(def) != 0;
  if (is_default) *is_default = v == def;
  return v;
}

bool is_small_number(SettingType t) {
  return t == kSettingInt || t == kSettingByte || t == kSettingBool;
}

// Numbers go through store_number, so a default wider than the variable is cut the same way as
// loaded values.
void reset_one(const SettingDesc& d) {
  switch (d.type) {
    case kSettingText:
      var<std::u16string>(d) = default_text(d);
      break;
    case kSettingBlob:
      std::memset(d.location, 0, d.blob_size);
      break;
    case kSettingBytes:
      var<std::string>(d).clear();
      break;
    case kSettingAscii:
      var<std::string>(d) = d.default_text ? d.default_text : "";
      break;
    case kSettingList:
      var<std::vector<std::u16string>>(d).clear();
      break;
    default:
      store_number(d, d.default_value);
      break;
  }
}

template <class F>
void for_each_setting(F f) {
  // Tables are visited in the order general, engine tuning, disk, and each table's rows in their
  // stored order.
  for (int t = 0; t < kSettingTableCount; ++t) {
    SettingTable table = setting_table(t);
    for (int r = 0; r < table.count; ++r) f(table.rows[r]);
  }
}

// Reads one setting from the dictionary (null: every key absent).
void load_one(const SettingDesc& d, const BencValue* dict) {
  const BencValue* v = dict_find(dict, d.key);
  switch (d.type) {
    case kSettingText:
      var<std::u16string>(d) = v && v->is_string()
                                   ? decode_text(kCodePageDetect, v->bytes, ptrdiff_t(v->count))
                                   : default_text(d);
      break;
    case kSettingInt:
    case kSettingByte:
    case kSettingBool:
    case kSettingInt64:
      // A missing or non-integer value gives the default. A kSettingNonZero row that loaded 0 is
      // then set back to its default.
      store_number(d, v && v->is_int() ? v->integer : d.default_value);
      if ((d.flags & kSettingNonZero) && var<int32_t>(d) == 0) store_number(d, d.default_value);
      break;
    // A blob is replaced only when the stored length equals blob_size exactly; otherwise it keeps
    // what it held. Bytes likewise ignore an empty string.
    case kSettingBlob:
      if (v && v->is_string() && v->count == d.blob_size)
        std::memcpy(d.location, v->bytes, v->count);
      break;
    case kSettingBytes:
      if (v && v->is_string() && v->count > 0) var<std::string>(d).assign(v->view());
      break;
    case kSettingAscii:
      if (v && v->is_string()) {
        var<std::string>(d).assign(v->view());
      } else {
        var<std::string>(d) = d.default_text ? d.default_text : "";
      }
      break;
    case kSettingList:
      // Items are appended without clearing, and non-string items are skipped. Loading the same
      // file twice without settings_init holds each entry twice.
      if (v && v->is_list()) {
        auto& list = var<std::vector<std::u16string>>(d);
        for (size_t i = 0; i < v->count; ++i) {
          const BencValue& e = v->items[i];
          if (e.is_string())
            list.push_back(decode_text(kCodePageDetect, e.bytes, ptrdiff_t(e.count)));
        }
      }
      break;
  }
}

void save_one(const SettingDesc& d, BencValue* dict) {
  // A small number equal to its default is left out of the file, so it follows any later change of
  // the default. Every other type is always written, even when empty.
  if (is_small_number(d.type)) {
    bool is_default = false;
    int32_t n = number_of(d, &is_default);
    if (!is_default) benc_set_int(dict_set(dict, d.key), n);
    return;
  }
  BencValue* slot = dict_set(dict, d.key);
  switch (d.type) {
    case kSettingText:
      benc_set_string(slot, wide_to_utf8(var<std::u16string>(d)));
      break;
    case kSettingInt64:
      benc_set_int(slot, var<int64_t>(d));
      break;
    case kSettingBlob:
      benc_set_bytes(slot, d.location, d.blob_size);
      break;
    case kSettingBytes:
    case kSettingAscii:
      benc_set_string(slot, var<std::string>(d));
      break;
    case kSettingList:
      benc_make_list(slot);
      for (const std::u16string& s : var<std::vector<std::u16string>>(d)) {
        benc_set_string(list_append(slot), wide_to_utf8(s));
      }
      break;
    default:
      break;
  }
}

// Decimal value of a text: leading blanks, an optional sign, digits up to the first other
// character; no digits gives 0. Wraps like the machine arithmetic it stands for.
int64_t parse_decimal(std::u16string_view text) {
  // Example: "  -12x" skips two blanks, reads the sign, takes 12 and stops at 'x', giving -12. A
  // lone "+" gives 0, and overflow wraps through the unsigned arithmetic.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  uint64_t n = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) n = n * 10 + (text[i] - u'0');
  return static_cast<int64_t>(negative ? 0 - n : n);
}

std::u16string settings_file_path() {
  return std::u16string(settings_path(u"settings.dat"));
}

// ---- State-file hooks: headless defaults ----

int headless_ask(const char16_t*) {
  return kAnswerIgnore;
}

void headless_warn(const char16_t* text) {
  std::string utf8 = wide_to_utf8(text);
  std::fprintf(stderr, "%s\n", utf8.c_str());
}

void headless_exit(int code) {
  std::exit(code);
}

// These defaults are in place before any set_state_file_hooks call, so settings can be loaded
// without a user interface.
StateFileHooks g_hooks{headless_ask, headless_warn, sleep_ms, headless_exit};

}  // namespace

// ---- Whole store ----

void settings_init() {
  for_each_setting(reset_one);
}

void settings_apply(const BencValue* dict) {
  // A top value that is not a dictionary is treated like no file. Then texts, numbers and ascii
  // take their defaults, while blobs, bytes and lists keep what they hold.
  if (dict && !dict->is_dict()) dict = nullptr;
  for_each_setting([dict](const SettingDesc& d) { load_one(d, dict); });
}

void settings_load_from(std::u16string_view path) {
  BencValue file;
  // A failed load has already freed `file`, and null makes settings_apply use the defaults.
  bool loaded = load_state_file(path, &file);
  settings_apply(loaded ? &file : nullptr);
}

void settings_load() {
  settings_load_from(settings_file_path());
}

void settings_build(BencValue* dict) {
  benc_make_dict(dict);
  for_each_setting([dict](const SettingDesc& d) { save_one(d, dict); });
}

bool settings_save_to(std::u16string_view path) {
  BencValue dict;
  settings_build(&dict);
  std::string bytes = bencode(dict);
  return save_atomic(path, bytes.data(), bytes.size());
}

bool settings_save() {
  return settings_save_to(settings_file_path());
}

// ---- One setting ----

std::u16string settings_value_text(SettingId id, bool plain) {
  const SettingDesc* d = setting_desc(id);
  if (!d) return {};
  if (d->type == kSettingText) return var<std::u16string>(*d);
  if (!is_small_number(d->type)) return {};
  bool is_default = false;
  int32_t n = number_of(*d, &is_default);
  // Example: an int with default 5 and value 7, not plain, gives "*7"; a changed bool gives
  // "*true".
  const char16_t* star = plain || is_default ? u"" : u"*";
  if (d->type == kSettingBool) return std::u16string(star) + (n ? u"true" : u"false");
  return wformat_temp(u"%s%d", star, n);
}

int settings_bool_state(SettingId id) {
  const SettingDesc* d = setting_desc(id);
  return d && d->type == kSettingBool ? var<uint8_t>(*d) : -1;
}

bool settings_set_text(SettingId id, std::u16string_view text) {
  const SettingDesc* d = setting_desc(id);
  if (!d) return false;
  if (d->type == kSettingText) {
    var<std::u16string>(*d).assign(text);
    return true;
  }
  // Int64 is accepted here, though settings_value_text and settings_set_bool refuse it.
  if (!is_small_number(d->type) && d->type != kSettingInt64) return false;
  store_number(*d, parse_decimal(text));
  return true;
}

bool settings_set_bool(SettingId id, int value) {
  const SettingDesc* d = setting_desc(id);
  if (!d || !is_small_number(d->type)) return false;
  store_number(*d, value != 0);
  return true;
}

void settings_reset(SettingId id) {
  if (const SettingDesc* d = setting_desc(id)) reset_one(*d);
}

// ---- State files ----

void set_state_file_hooks(const StateFileHooks& hooks) {
  // Each null entry falls back to its own headless default, so a caller may fill in only some
  // hooks.
  g_hooks.ask_in_use = hooks.ask_in_use ? hooks.ask_in_use : headless_ask;
  g_hooks.warn = hooks.warn ? hooks.warn : headless_warn;
  g_hooks.sleep = hooks.sleep ? hooks.sleep : sleep_ms;
  g_hooks.exit_process = hooks.exit_process ? hooks.exit_process : headless_exit;
}

bool load_state_file(std::u16string_view path, BencValue* out) {
  std::u16string name(path);
  int result;
  for (int failures = 0;;) {
    result = benc_load_file(path, out);
    if (result != kBencLoadReadError) break;
    // After a Retry, `failures` is already 5 or more, so each later failure asks again at once
    // without waiting.
    if (++failures < kSilentAttempts) {
      g_hooks.sleep(kRetryWaitMs);
      continue;
    }
    int answer = g_hooks.ask_in_use(wformat_temp(ui_text(kUiFileInUse), name.c_str()));
    // If exit_process returns, result is still the read error, so the load reports no usable file.
    if (answer == kAnswerAbort) {
      g_hooks.exit_process(1);
      break;  // only a test's hook returns
    }
    if (answer != kAnswerRetry) break;
  }
  // Only a load from a fallback copy warns; a clean load of the file itself stays silent.
  if (result == kBencLoadedFallback)
    g_hooks.warn(wformat_temp(ui_text(kUiFileRecovered), name.c_str()));
  // A missing file, a parse failure, an ignored read error and a non-dictionary top value all free
  // *out and return false.
  bool usable = (result == kBencLoadedFile || result == kBencLoadedFallback) && out->is_dict();
  if (!usable) benc_free(out);
  return usable;
}

}  // namespace ke
