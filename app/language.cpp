// Language pack and translation text file. The pack's directory is read into a process-wide
// list that the Preferences dialog shows; a selected language replaces every UI string;
// the text file then replaces strings one by one, matched by their English text.
#include "app/language.h"

#include <cstring>

#include "foundation/endian.h"
#include "foundation/files.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/gzip.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"
#include "session/settings.h"

namespace ke {
namespace {

// The last index read (GUI thread).
std::vector<LanguageEntry> g_languages;

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const char kUnknownHeading[] =
    "*******\r\nList of unknown strings in the language file:\r\n*******\r\n";
const char kNotFoundHeading[] =
    "*******\r\nList of strings not found in the language file:\r\n*******\r\n";

// Writes a heading unless it is the one written last; "\r\n\r\n" before every heading but
// the first.
void append_heading(const char* heading, std::string* log, const char** last) {
  // Headings are compared by address, so lines under the same heading in a row share one heading.
  if (*last == heading) return;
  if (!log->empty()) log->append("\r\n\r\n");
  log->append(heading);
  *last = heading;
}

// Unescapes one line in place: \n, \r, \x → x, "||" → NUL; a backslash at the end of the
// line is dropped.
void unescape(std::u16string* line) {
  std::u16string& s = *line;
  size_t out = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'\\') {
      // A backslash with nothing after it ends the loop without writing, so "ab\" becomes "ab".
      if (++i == s.size()) break;
      c = s[i] == u'n' ? u'\n' : s[i] == u'r' ? u'\r' : s[i];
    } else if (c == u'|' && i + 1 < s.size() && s[i + 1] == u'|') {
      // Two bars become one NUL, the item separator; a single bar stays as it is.
      c = 0;
      ++i;
    }
    // out never passes i, so writing in place never overwrites a unit that has not been read yet.
    s[out++] = c;
  }
  s.resize(out);
}

// The lowest number not yet matched whose English text equals `line`; -1 when none.
int match_english(std::u16string_view line, std::vector<bool>* matched) {
  for (int n = 0; n < kUiStringCount; ++n) {
    // Skipping numbers already matched lets an English text that appears twice in the table be
    // taken by successive lines, in table order.
    if ((*matched)[n]) continue;
    size_t len = 0;
    const char16_t* english = ui_english(n, &len);
    if (len == line.size() && std::u16string_view(english, len) == line) {
      (*matched)[n] = true;
      return n;
    }
  }
  return -1;
}

}  // namespace

LanguageFiles language_files(std::u16string_view exe) {
  std::u16string base(exe);
  return {base + u".lang", base + u".lang.txt", base + u".log"};
}

// Byte i goes to bits 8i: "de" is 0x64 | 0x65 << 8 = 0x6564; only four bytes count, so "abcde" has
// the same key as "abcd".
int32_t language_key(std::string_view iso639) {
  if (iso639.empty()) return -1;
  uint32_t key = 0;
  for (size_t i = 0; i < iso639.size() && i < 4; ++i)
    key |= uint32_t(uint8_t(iso639[i])) << (8 * i);
  return int32_t(key);
}

bool parse_language_index(const uint8_t* data, size_t length, size_t* count,
                          std::vector<LanguageEntry>* entries) {
  entries->clear();
  *count = 0;
  // Header layout: the 24-byte magic at 0, the format word at 24 and the count byte at 28.
  if (length < kLanguagePackHeaderSize ||
      std::memcmp(data, kLanguagePackMagic, sizeof kLanguagePackMagic) != 0 ||
      read_le32(data + 24) != kLanguagePackFormat)
    return false;
  *count = data[28];  // only the low byte counts
  // A directory cut short still returns true, with *count set and no entries.
  if (length < kLanguagePackHeaderSize + *count * kLanguageEntrySize) return true;
  entries->resize(*count);
  for (size_t i = 0; i < *count; ++i) {
    const uint8_t* p = data + kLanguagePackHeaderSize + i * kLanguageEntrySize;
    LanguageEntry& e = (*entries)[i];
    e.key = read_le32(p);
    // Entry layout: key at 0, a 32-byte name at 4 that may lack a NUL, offset at 36, packed size
    // at 40, size at 44 and SHA-1 at 48, 68 bytes in all.
    size_t name_length = strnlen(reinterpret_cast<const char*>(p + 4), 32);
    e.name = utf8_decode(reinterpret_cast<const char*>(p + 4), name_length, nullptr);
    e.offset = read_le32(p + 36);
    e.packed_size = read_le32(p + 40);
    e.size = read_le32(p + 44);
    std::memcpy(e.sha1, p + 48, 20);
  }
  return true;
}

bool unpack_language(const LanguageEntry& entry, const uint8_t* packed, size_t length,
                     std::u16string* texts, std::vector<uint32_t>* starts) {
  // The sizes are bounded before the buffer below is allocated, and the caller's length must equal
  // the directory's packed size.
  if (entry.packed_size >= kLanguageDataLimit || entry.size >= kLanguageDataLimit ||
      length != entry.packed_size)
    return false;
  uint8_t digest[kSha1Size];
  sha1_digest(packed, length, digest);
  if (std::memcmp(digest, entry.sha1, kSha1Size) != 0) return false;
  std::string plain(entry.size, '\0');
  size_t produced = 0, used = 0;
  // A nonzero return is failure; only the produced bytes are decoded, which may be fewer than
  // entry.size.
  if (inflate_raw(reinterpret_cast<uint8_t*>(plain.data()), plain.size(), packed, length, &produced,
                  &used) != 0)
    return false;
  bool invalid = false;
  *texts = utf8_decode(plain.data(), produced, &invalid);
  starts->clear();
  starts->push_back(0);
  // The 0x01 test comes first, so a converted separator becomes NUL without ending a string. The
  // loop stops once kUiStringCount + 1 starts exist, so text after the last expected NUL is left
  // as it is.
  for (size_t i = 0; i < texts->size() && starts->size() <= size_t(kUiStringCount); ++i) {
    char16_t& c = (*texts)[i];
    if (c == 1) {
      c = 0;
    } else if (c == 0) {
      starts->push_back(uint32_t(i + 1));
    }
  }
  // Example with three strings "a\0b\0c\0": starts are 0, 2, 4, 6, four entries, which is success.
  return starts->size() == size_t(kUiStringCount) + 1;
}

void append_log_line(std::u16string_view text, std::string* log) {
  for (char16_t c : text) {
    if (c == 0) {
      log->append("||");
    } else if (c == u'\r') {
      log->append("\\r");
    } else if (c == u'\n') {
      log->append("\\n");
    } else {
      // Only the low byte is kept: U+0141 is written as the byte 0x41.
      log->push_back(char(c & 0xFF));
    }
  }
  // The star makes an empty string or trailing space visible; parse_translation removes one
  // trailing star, so a logged line can be pasted back into the text file.
  if (text.empty() || text.back() == 0 || text.back() == u'\t' || text.back() == u' ')
    log->push_back('*');
  log->append("\r\n");
}

void parse_translation(const uint8_t* data, size_t length, Translation* out) {
  out->items.clear();
  out->unknown_log.clear();
  out->unknown_logged = false;
  // An oversized input is cut to the limit; apply_translation_file refuses such files before
  // reading them.
  if (length > kTranslationFileLimit) length = kTranslationFileLimit;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::u16string text;
  // A UTF-8 byte-order mark selects UTF-8; anything else is read in the ANSI code page.
  if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
    text = utf8_decode(bytes + 3, length - 3, nullptr);
  } else {
    text = decode_text(kCodePageAnsi, bytes, ptrdiff_t(length));
  }
  std::vector<bool> matched(kUiStringCount, false);
  const char* last_heading = nullptr;
  bool english_next = true;
  int target = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    // Runs of CR and LF are skipped together, so blank lines never come out as lines; only a file
    // that starts with a line break yields the empty line tested below.
    pos = text.find_first_not_of(u"\r\n", end);
    if (pos == std::u16string::npos) pos = text.size();
    if (line.empty()) continue;
    unescape(&line);
    // A line that unescapes to nothing, such as a lone backslash, makes the next line an English
    // one again, which realigns the pairs.
    if (line.empty()) {
      english_next = true;
      continue;
    }
    if (line.back() == u'*') line.pop_back();
    // Lines alternate: an English text, then its translation.
    if (english_next) {
      target = match_english(line, &matched);
      if (target < 0) {
        append_heading(kUnknownHeading, &out->unknown_log, &last_heading);
        append_log_line(line, &out->unknown_log);
        out->unknown_logged = true;
      }
    } else if (target >= 0 && line != u"?") {
      out->items.push_back({target, std::move(line)});
    }
    english_next = !english_next;
  }
}

void read_language_index(const std::u16string& pack_path) {
  g_languages.clear();
  int fd = -1;
  if (fs_open(pack_path, {}, &fd) != 0) return;
  // Room for the header and 255 entries, 32 + 255 × 68 = 17372 bytes, the most the count byte can
  // announce.
  std::vector<uint8_t> head(kLanguagePackHeaderSize + 255 * kLanguageEntrySize);
  size_t got = 0;
  size_t count = 0;
  if (fs_pread(fd, head.data(), head.size(), 0, &got) == 0)
    (void)parse_language_index(head.data(), got, &count, &g_languages);
  fs_close(fd);
}

std::vector<std::u16string> language_list() {
  std::vector<std::u16string> list{u"English"};
  for (const LanguageEntry& e : g_languages) list.push_back(e.name);
  return list;
}

int32_t language_key_of_index(int index) {
  if (index == 0) return 0;
  // List indexes are one past directory positions, because index 0 is English; index == size() is
  // the last language.
  if (index < 0 || size_t(index) > g_languages.size()) return -1;
  return int32_t(g_languages[index - 1].key);
}

int language_index_of_key(int32_t key) {
  if (key == 0) return 0;
  for (size_t i = 0; i < g_languages.size(); ++i)
    if (int32_t(g_languages[i].key) == key) return int(i + 1);
  return -1;
}

bool load_language(const std::u16string& pack_path, int index) {
  // English (index 0) has no pack data, so the table stays as it is.
  if (index <= 0 || size_t(index) > g_languages.size()) return false;
  const LanguageEntry& entry = g_languages[index - 1];
  if (entry.packed_size >= kLanguageDataLimit) return false;
  int fd = -1;
  if (fs_open(pack_path, {}, &fd) != 0) return false;
  std::vector<uint8_t> packed(entry.packed_size);
  size_t got = 0;
  int err = fs_pread(fd, packed.data(), packed.size(), entry.offset, &got);
  fs_close(fd);
  std::u16string texts;
  std::vector<uint32_t> starts;
  // The table is changed only after a full read and a successful unpack, so a false result leaves
  // it untouched.
  if (err != 0 || got != packed.size() ||
      !unpack_language(entry, packed.data(), packed.size(), &texts, &starts))
    return false;
  // The length excludes the terminating NUL: with starts 0 and 2, string 0 has length 1.
  for (int n = 0; n < kUiStringCount; ++n)
    ui_set_text(n, texts.data() + starts[n], starts[n + 1] - 1 - starts[n]);
  return true;
}

bool apply_translation_file(const LanguageFiles& files) {
  FsStat st;
  // A missing file or a folder gives false without writing a log.
  if (fs_stat(files.text, &st) != 0 || st.is_dir) return false;
  if (st.size > kTranslationFileLimit) return false;
  WholeFile file = read_whole_file(files.text);
  if (!file.ok) return false;
  Translation tr;
  parse_translation(reinterpret_cast<const uint8_t*>(file.data.data()), file.data.size(), &tr);
  for (const Translation::Item& item : tr.items)
    ui_set_text(item.number, item.text.data(), item.text.size());
  std::string log = std::move(tr.unknown_log);
  const char* last_heading = tr.unknown_logged ? kUnknownHeading : nullptr;
  for (int n = 0; n < kUiStringCount; ++n) {
    // Every string still reported as English after the pack and the text file goes into the
    // not-found list, even when English was chosen.
    if (!ui_is_english(n)) continue;
    size_t len = 0;
    const char16_t* english = ui_english(n, &len);
    append_heading(kNotFoundHeading, &log, &last_heading);
    append_log_line(std::u16string_view(english, len), &log);
  }
  // Nothing logged means no warning; the write's result is ignored, so true is returned even if
  // the log could not be written.
  if (log.empty()) return false;
  (void)write_whole_file(files.log, log.data(), log.size());
  return true;
}

LanguageSelection select_language_from(const LanguageFiles& files, int32_t setting,
                                       std::string_view locale_iso639) {
  read_language_index(files.pack);
  // The setting -1 means the locale decides, through its ISO 639 key.
  int32_t key = setting == -1 ? language_key(locale_iso639) : setting;
  int index = language_index_of_key(key);
  LanguageSelection result;
  // A key the pack does not hold falls back to 0, English, and 0 is what gets stored in the
  // setting.
  result.language = index > 0 ? key : 0;
  if (index > 0) (void)load_language(files.pack, index);
  // The text file is applied on top whatever language was loaded, English included.
  result.show_warning = apply_translation_file(files);
  return result;
}

bool select_language() {
  LanguageSelection s =
      select_language_from(language_files(exe_path()), g_settings.language, locale_language());
  g_settings.language = s.language;
  return s.show_warning;
}

}  // namespace ke
