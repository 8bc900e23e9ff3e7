// Bencoding parser: any input must be refused or accepted without faults, and every
// accepted input must survive a round trip. Inputs whose dictionaries are sorted and whose
// string lengths have no leading zeros encode back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bencode/bencode.h"

namespace {

using ke::BencValue;

bool keys_sorted(const BencValue& v) {
  if (v.kind == ke::kBencList) {
    for (size_t i = 0; i < v.count; ++i)
      if (!keys_sorted(v.items[i])) return false;
  } else if (v.kind == ke::kBencDict) {
    for (size_t i = 0; i < v.count; ++i) {
      if (i > 0 && v.entries[i - 1].key_view() > v.entries[i].key_view()) return false;
      if (!keys_sorted(v.entries[i].value)) return false;
    }
  }
  return true;
}

// Scans an input the parser accepted for a string length written with leading zeros.
bool has_padded_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      const size_t colon = s.find(':', i);
      if (colon == std::string_view::npos) return false;
      if (c == '0' && colon != i + 1) return true;
      const size_t n = std::strtoull(std::string(s.substr(i, colon - i)).c_str(), nullptr, 10);
      i = colon + 1 + n;
    } else if (c == 'i') {
      i = s.find('e', i) + 1;
      if (i == 0) return false;
    } else {
      ++i;
    }
  }
  return false;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  BencValue v;
  ke::BencSpan info;
  const char* next = ke::bdecode(begin, begin + size, &v, &info);
  if (next == nullptr) {
    check(v.kind == ke::kBencNone && !info.found());
    return 0;
  }
  check(next > begin && next <= begin + size);
  const std::string_view input(begin, size_t(next - begin));

  // The info span lies inside the value and is itself one whole value.
  if (info.found()) {
    check(v.kind == ke::kBencDict);
    check(info.begin > begin && info.end <= next && info.begin < info.end);
    BencValue inner;
    check(ke::bdecode_all(info.begin, info.size(), &inner));
    // ... and it is the value of the last outer "info" key.
    const BencValue* last = nullptr;
    for (size_t i = 0; i < v.count; ++i)
      if (v.entries[i].key_view() == "info") last = &v.entries[i].value;
    check(last != nullptr && ke::bencode(inner) == ke::bencode(*last));
  }

  const std::string once = ke::bencode(v);
  BencValue again;
  check(ke::bdecode_all(once.data(), once.size(), &again));
  check(ke::bencode(again) == once);
  if (keys_sorted(v) && !has_padded_length(input)) check(once == input);

  // Lookups of every kind on whatever came out.
  size_t n = 0;
  (void)ke::dict_get_string(&v, "info", &n);
  (void)ke::dict_get_int64(&v, "a", 0);
  (void)ke::dict_get_wstring(&v, "name");
  (void)ke::list_get_wstring(&v, 0);
  (void)ke::list_get_int(&v, size_t(size) % 4, 0);

  // Modifying a parsed (possibly unsorted) dictionary keeps it valid.
  if (v.kind == ke::kBencDict) {
    ke::benc_set_int(ke::dict_set(&v, "zz"), 1);
    check(ke::dict_get_int(&v, "zz", 0) == 1);
    const std::string modified = ke::bencode(v);
    check(ke::bdecode_all(modified.data(), modified.size(), &again));
  }
  return 0;
}
