// Translations of the UI strings: the language pack beside the executable (several
// languages in one file, chosen by the `language` setting) and the plain-text translation
// file applied on top of it. Problems in the text file go to a log file beside the
// executable; the caller shows UI string kUiLanguageErrors once when select_language says
// so.
//
// Files, for the executable /usr/bin/kestrune: /usr/bin/kestrune.lang (the pack),
// kestrune.lang.txt (the text file), kestrune.log (the problem log).
//
// GUI thread at start-up, before the main window exists (the table is replaced then); the
// language list functions serve the Preferences dialog afterwards. The parsers
// (parse_language_index, unpack_language, parse_translation) are pure and bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

// "There were errors loading the language file. ..."
inline constexpr int kUiLanguageErrors = 275;

// The pack: a 32-byte header, then 68-byte directory entries.
inline constexpr char kLanguagePackMagic[24] = "Kestrune Language File\n";
inline constexpr uint32_t kLanguagePackFormat = 0x0262017C;
inline constexpr size_t kLanguagePackHeaderSize = 32;
inline constexpr size_t kLanguageEntrySize = 68;
// Compressed and uncompressed sizes of one language stay below this.
inline constexpr uint32_t kLanguageDataLimit = 65536;
// The text file is read whole; a larger one is ignored as not a translation.
inline constexpr size_t kTranslationFileLimit = 4u << 20;

struct LanguageEntry {
  uint32_t key = 0;     // ISO 639 letters in the low bytes: "de" is 0x6564
  std::u16string name;  // display name
  uint32_t offset = 0;  // of the compressed data in the pack
  uint32_t packed_size = 0;
  uint32_t size = 0;      // uncompressed
  uint8_t sha1[20] = {};  // of the compressed data
};

struct LanguageFiles {
  std::u16string pack, text, log;
};
// The three paths for an executable path.
[[nodiscard]] LanguageFiles language_files(std::u16string_view exe);

// The key of an ISO 639 name: its first four bytes, zero-filled ("de" → 0x6564); -1 for "".
[[nodiscard]] int32_t language_key(std::string_view iso639);

// Parses the 32-byte header and as much of the directory as `length` holds. *count is the
// number of entries the header announces (so the caller knows how much to read); the
// entries are filled only when all of them are in `data`. False for a wrong magic or
// format word, or a short header.
[[nodiscard]] bool parse_language_index(const uint8_t* data, size_t length, size_t* count,
                                        std::vector<LanguageEntry>* entries);

// Checks the digest of a language's compressed data, inflates it and splits it into the
// kUiStringCount texts (0x01 becomes the item separator NUL). `texts` receives the whole
// decoded text and `starts` kUiStringCount + 1 offsets: string n runs from starts[n] up to
// the NUL at starts[n + 1] - 1. False on any failure.
[[nodiscard]] bool unpack_language(const LanguageEntry& entry, const uint8_t* packed, size_t length,
                                   std::u16string* texts, std::vector<uint32_t>* starts);

// The outcome of reading a translation text file: which strings it translates and the log
// of its English lines that matched nothing (without the not-found list).
struct Translation {
  struct Item {
    int number;
    std::u16string text;  // may hold item separators (NUL)
  };
  std::vector<Item> items;
  std::string unknown_log;
  bool unknown_logged = false;
};
// Reads a translation text file's bytes against the built-in English texts.
void parse_translation(const uint8_t* data, size_t length, Translation* out);

// Appends one log line for a string: low 8 bits of each unit, NUL as "||", CR and LF as
// "\r" and "\n", a "*" after an empty string or one ending in NUL, tab or space, then CRLF.
void append_log_line(std::u16string_view text, std::string* log);

// Reads the pack's directory into the list the Preferences dialog shows. Without a valid
// pack the list holds English only. select_language calls it.
void read_language_index(const std::u16string& pack_path);
// The list: entry 0 "English", then the pack's display names in directory order.
[[nodiscard]] std::vector<std::u16string> language_list();
// List index → key (0 → 0, outside → -1) and key → list index (0 → 0, unknown → -1).
[[nodiscard]] int32_t language_key_of_index(int index);
[[nodiscard]] int language_index_of_key(int32_t key);

// Loads a language of the last read index into the UI string table; false (the table as
// it was) when the pack cannot be read or the data is damaged.
[[nodiscard]] bool load_language(const std::u16string& pack_path, int index);

// Applies the text file when it exists and writes the log when anything was logged.
// Returns true when the log was written (the caller shows kUiLanguageErrors).
[[nodiscard]] bool apply_translation_file(const LanguageFiles& files);

struct LanguageSelection {
  int32_t language = 0;  // the value to store in the `language` setting
  bool show_warning = false;
};
// The whole selection: index, setting (-1: the locale's language), load, text file.
[[nodiscard]] LanguageSelection select_language_from(const LanguageFiles& files, int32_t setting,
                                                     std::string_view locale_iso639);
// Start-up's call: the files beside the running executable, the `language` setting and the
// user's locale. Stores the chosen key in `language`; true when the caller must show
// kUiLanguageErrors.
[[nodiscard]] bool select_language();

// One language for make_language_pack: the kUiStringCount texts in number order, each
// NUL-terminated, UTF-8, 0x01 between items.
struct PackLanguage {
  uint32_t key;
  std::string name;  // UTF-8, at most 31 bytes
  std::string text;
};
// Builds a pack file (raw DEFLATE at the best level). Empty when a language does not fit
// the format.
[[nodiscard]] std::string make_language_pack(const std::vector<PackLanguage>& languages);
// The English table in the pack's text form (a template for make_language_pack).
[[nodiscard]] std::string english_pack_text();
// The pack text of a translation file's bytes: English with the file's translations on
// top. `unknown` (optional) receives the file's unmatched English lines in log form.
[[nodiscard]] std::string translation_pack_text(const std::string& file, std::string* unknown);

}  // namespace ke
