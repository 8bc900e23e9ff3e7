// Code page conversions over iconv, with a small per-thread cache of descriptors.
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ke {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr char kUtf16Name[] = "UTF-16LE";
#else
constexpr char kUtf16Name[] = "UTF-16BE";
#endif

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr unsigned kUtf8CodePage = 65001;

// Descriptors of one thread. A code page iconv does not know is remembered as kNoDescriptor
// so that repeated attempts cost nothing.
class DescriptorCache {
 public:
  DescriptorCache() = default;
  DescriptorCache(const DescriptorCache&) = delete;
  DescriptorCache& operator=(const DescriptorCache&) = delete;
  ~DescriptorCache() {
    for (int i = 0; i < used_; ++i) {
      if (entries_[i].cd != kNoDescriptor) iconv_close(entries_[i].cd);
    }
  }

  iconv_t get(unsigned code_page, bool to_wide) {
    if (code_page == 0) code_page = kAnsiCodePage;
    for (int i = 0; i < used_; ++i) {
      if (entries_[i].code_page == code_page && entries_[i].to_wide == to_wide) {
        return entries_[i].cd;
      }
    }
    iconv_t cd = kNoDescriptor;
    if (code_page != kUtf8CodePage) {
      char name[24];
      std::snprintf(name, sizeof name, "CP%u", code_page);
      cd = to_wide ? iconv_open(kUtf16Name, name) : iconv_open(name, kUtf16Name);
    }
    Entry* slot;
    if (used_ < kEntries) {
      slot = &entries_[used_++];
    } else {
      slot = &entries_[evict_];
      evict_ = (evict_ + 1) % kEntries;
      if (slot->cd != kNoDescriptor) iconv_close(slot->cd);
    }
    *slot = Entry{code_page, to_wide, cd};
    return cd;
  }

 private:
  struct Entry {
    unsigned code_page;
    bool to_wide;
    iconv_t cd;
  };
  static constexpr int kEntries = 12;
  Entry entries_[kEntries] = {};
  int used_ = 0;
  int evict_ = 0;
};

thread_local DescriptorCache t_cache;

}  // namespace

bool code_page_supported(unsigned code_page) {
  return t_cache.get(code_page, true) != kNoDescriptor;
}

namespace {

// Runs cd over `length` input bytes into out (units of S), growing it as needed. An invalid
// or truncated sequence is handed to substitute(in, in_left), which returns the unit that
// stands for it and moves past it. False only on an unexpected iconv failure.
template <class S, class Substitute>
bool run_iconv(iconv_t cd, const char* bytes, size_t length, S& out, size_t initial_units,
               Substitute substitute) {
  using Unit = typename S::value_type;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.resize(initial_units);
  char* in = const_cast<char*>(bytes);
  size_t in_left = length;
  size_t produced = 0;
  auto room = [&] { return (out.size() - produced) * sizeof(Unit); };
  auto advance = [&](size_t out_left) { produced = out.size() - out_left / sizeof(Unit); };
  while (in_left > 0) {
    char* dst = reinterpret_cast<char*>(out.data() + produced);
    size_t out_left = room();
    size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    advance(out_left);
    if (r != static_cast<size_t>(-1)) {
      // Flush any shift state of stateful encodings.
      if (produced + 8 > out.size()) out.resize(out.size() + 8);
      dst = reinterpret_cast<char*>(out.data() + produced);
      out_left = room();
      iconv(cd, nullptr, nullptr, &dst, &out_left);
      advance(out_left);
      break;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) {
      out.clear();
      return false;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    out[produced++] = static_cast<Unit>(substitute(in, in_left));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(produced);
  return true;
}

}  // namespace

bool code_page_to_wide(unsigned code_page, const char* bytes, size_t length,
                       std::u16string& out) {
  out.clear();
  iconv_t cd = t_cache.get(code_page, true);
  if (cd == kNoDescriptor) return false;
  // One byte never gives more than one unit, except four-byte forms that give a pair.
  // An invalid or truncated sequence: its first byte stands for itself.
  return run_iconv(cd, bytes, length, out, length + 2, [](char*& in, size_t& in_left) {
    auto unit = static_cast<char16_t>(static_cast<uint8_t>(*in));
    ++in;
    --in_left;
    return unit;
  });
}

bool wide_to_code_page(unsigned code_page, const char16_t* text, size_t length,
                       std::string& out) {
  out.clear();
  iconv_t cd = t_cache.get(code_page, false);
  if (cd == kNoDescriptor) return false;
  // A character the code page lacks (a whole pair when it is one), or a lone surrogate.
  return run_iconv(cd, reinterpret_cast<const char*>(text), length * sizeof(char16_t), out,
                   length * 2 + 4, [](char*& in, size_t& in_left) {
                     size_t skip = sizeof(char16_t);
                     if (in_left >= 2 * sizeof(char16_t)) {
                       char16_t pair[2];
                       std::memcpy(pair, in, sizeof pair);
                       if (pair[0] >= 0xD800 && pair[0] < 0xDC00 && pair[1] >= 0xDC00 &&
                           pair[1] < 0xE000) {
                         skip *= 2;
                       }
                     }
                     if (skip > in_left) skip = in_left;
                     in += skip;
                     in_left -= skip;
                     return '?';
                   });
}

}  // namespace ke
