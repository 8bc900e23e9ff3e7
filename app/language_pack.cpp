// Writing language packs: the build makes the shipped pack from the translation text files
// in app/lang/, and tests make their own.
#include <zlib.h>

#include <cstring>

#include "app/language.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"

namespace ke {
namespace {

void put_le32(std::string* out, size_t at, uint32_t v) {
  // Lowest byte first, matching read_le32 on the reading side.
  for (int i = 0; i < 4; ++i) (*out)[at + i] = char(v >> (8 * i));
}

// Raw DEFLATE (no header or trailer) at the best level; empty on failure.
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  // Window bits -15 give raw DEFLATE with no zlib header or trailer, the form inflate_raw reads
  // back.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // deflateBound sizes the buffer so that one Z_FINISH call can complete the stream; any other
  // outcome yields an empty string.
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// The pack form of texts[0..kUiStringCount).
std::string pack_text(const std::vector<std::u16string>& texts) {
  std::string text;
  // Each string is taken by value, so its NULs can become 0x01 without touching the caller's copy;
  // NUL is left to end each string.
  for (std::u16string s : texts) {
    for (char16_t& c : s)
      if (c == 0) c = 1;
    text += wide_to_utf8(s);
    text.push_back('\0');
  }
  return text;
}

std::vector<std::u16string> english_texts() {
  std::vector<std::u16string> texts;
  for (int n = 0; n < kUiStringCount; ++n) {
    size_t len = 0;
    const char16_t* english = ui_english(n, &len);
    texts.emplace_back(english, len);
  }
  return texts;
}

}  // namespace

std::string english_pack_text() {
  return pack_text(english_texts());
}

std::string translation_pack_text(const std::string& file, std::string* unknown) {
  Translation tr;
  parse_translation(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &tr);
  std::vector<std::u16string> texts = english_texts();
  for (Translation::Item& item : tr.items) texts[item.number] = std::move(item.text);
  if (unknown) *unknown = std::move(tr.unknown_log);
  return pack_text(texts);
}

std::string make_language_pack(const std::vector<PackLanguage>& languages) {
  // The reader takes the count from one byte, so more than 255 languages cannot be listed.
  if (languages.size() > 255) return {};
  size_t head = kLanguagePackHeaderSize + languages.size() * kLanguageEntrySize;
  std::string pack(head, '\0');
  std::memcpy(pack.data(), kLanguagePackMagic, sizeof kLanguagePackMagic);
  put_le32(&pack, 24, kLanguagePackFormat);
  put_le32(&pack, 28, uint32_t(languages.size()));
  for (size_t i = 0; i < languages.size(); ++i) {
    const PackLanguage& lang = languages[i];
    std::string packed = deflate_raw(lang.text);
    // A name of at most 31 bytes in the zero-filled 32-byte field always leaves a NUL after it.
    if (lang.name.size() > 31 || packed.empty() || packed.size() >= kLanguageDataLimit ||
        lang.text.size() >= kLanguageDataLimit)
      return {};
    size_t at = kLanguagePackHeaderSize + i * kLanguageEntrySize;
    put_le32(&pack, at, lang.key);
    std::memcpy(pack.data() + at + 4, lang.name.data(), lang.name.size());
    // Data is appended in directory order, so each offset is the pack's size so far: with one
    // language, 32 + 68 = 100.
    put_le32(&pack, at + 36, uint32_t(pack.size()));
    put_le32(&pack, at + 40, uint32_t(packed.size()));
    put_le32(&pack, at + 44, uint32_t(lang.text.size()));
    // The digest covers the compressed bytes, which unpack_language checks before inflating.
    sha1_digest(packed.data(), packed.size(), reinterpret_cast<uint8_t*>(pack.data() + at + 48));
    pack += packed;
  }
  return pack;
}

}  // namespace ke
