#include "session/metainfo.h"

#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bencode/bencode.h"
#include "dht/bootstrap.h"
#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/sha1.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"

namespace ke {

namespace {

struct EncodingName {
  const char* name;
  unsigned code_page;
};

constexpr EncodingName kEncodingNames[] = {
    {"utf-8", 65001}, {"utf8", 65001},    {"ansi", 0},         {"big5", 950},
    {"korean", 949},  {"uhc", 949},       {"chinese", 936},    {"gb2312", 936},
    {"gbk", 936},     {"japanese", 932},  {"shift-jis", 932},
};

// Leading decimal digits; stops at the first other byte. Large values saturate.
unsigned leading_number(std::string_view text) {
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n > 100000000u ? n : n * 10 + unsigned(c - '0');
  }
  return n;
}

std::u16string decode(unsigned code_page, std::string_view bytes) {
  return decode_text(code_page, bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

unsigned metainfo_code_page(const BencValue* top) {
  const BencValue* enc = dict_find(top, "encoding");
  if (enc == nullptr) return 0;
  if (enc->is_int() && enc->integer != 0) return static_cast<unsigned>(enc->integer);
  if (enc->is_string()) return code_page_from_name(enc->view());
  return 0;
}

// "announce-list" (even an empty one) hides "announce".
void read_trackers(Torrent& t, const BencValue* top) {
  if (const BencValue* tiers = dict_get_list(top, "announce-list")) {
    for (size_t i = 0; i < tiers->count; ++i) {
      const BencValue* urls = list_get_list(tiers, i);
      if (urls == nullptr) continue;
      TrackerTier* tier = nullptr;
      for (size_t j = 0; j < urls->count; ++j) {
        const BencValue& url = urls->items[j];
        if (!url.is_string()) continue;
        tier = add_tracker_url(t, decode(0, url.view()), tier);
      }
    }
    return;
  }
  size_t length = 0;
  if (const char* url = dict_get_string(top, "announce", &length)) {
    add_tracker_url(t, decode(0, std::string_view(url, length)), nullptr);
  }
}

void read_dht_nodes(const BencValue* top) {
  const BencValue* nodes = dict_get_list(top, "nodes");
  if (nodes == nullptr) return;
  for (size_t i = 0; i < nodes->count; ++i) {
    const BencValue* node = list_get_list(nodes, i);
    if (node == nullptr || node->count != 2) continue;
    const BencValue& host = node->items[0];
    const BencValue& port = node->items[1];
    if (!host.is_string() || !port.is_int() || port.integer == 0) continue;
    dht_add_bootstrap_contact(host.view(), port.integer);
  }
}

// One file's relative path from its path list: every element must be a string; components
// that are empty, "." or ".." are dropped. Empty when the list is refused or nothing is left.
std::u16string file_relative_path(const BencValue* list, unsigned code_page) {
  std::u16string path;
  if (list == nullptr || list->count == 0) return path;
  for (size_t i = 0; i < list->count; ++i) {
    const BencValue& part = list->items[i];
    if (!part.is_string()) return std::u16string();
    std::u16string component = safe_path_component(decode(code_page, part.view()));
    if (component.empty()) continue;
    if (!path.empty()) path += u'/';
    path += component;
  }
  return path;
}

// ---- names that fit the file system and never share a file ----

// Bytes of the UTF-8 the file system gets for one character starting at text[i] (a
// surrogate pair is one character of 4 bytes); *units is how many units it takes.
size_t utf8_bytes_at(std::u16string_view text, size_t i, size_t* units) {
  const char16_t c = text[i];
  *units = 1;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    *units = 2;
    return 4;
  }
  return 3;
}

size_t utf8_size(std::u16string_view text) {
  size_t bytes = 0;
  for (size_t i = 0, units = 0; i < text.size(); i += units)
    bytes += utf8_bytes_at(text, i, &units);
  return bytes;
}

// The longest start of text that takes at most `bytes` bytes as UTF-8, whole characters only.
std::u16string_view utf8_prefix(std::u16string_view text, size_t bytes) {
  size_t i = 0;
  for (size_t units = 0; i < text.size(); i += units) {
    const size_t n = utf8_bytes_at(text, i, &units);
    if (n > bytes) break;
    bytes -= n;
  }
  return text.substr(0, i);
}

// Name lengths in UTF-8 bytes: the most a Linux file system takes for one name, and for a
// file the most that still takes the incomplete suffix. An extension longer than
// kMaxKeptExtension is not one worth keeping when a name must be cut.
constexpr size_t kMaxFolderName = 255;
constexpr size_t kMaxFileName = kMaxFolderName - (std::size(kIncompleteSuffix) - 1);
constexpr size_t kMaxKeptExtension = 32;

// `name` made to fit `limit` bytes, with ".N" added when `number` is not 0. A file keeps its
// extension ("a.mkv" numbered 2 is "a.2.mkv") and the cut falls in the part before it; a
// folder is numbered and cut at its end.
std::u16string fit_name(std::u16string_view name, size_t limit, bool file, unsigned number) {
  if (number == 0 && utf8_size(name) <= limit) return std::u16string(name);
  std::u16string_view stem = name;
  std::u16string_view ext;
  const size_t dot = file ? name.rfind(u'.') : name.npos;
  if (dot != name.npos && dot > 0 && utf8_size(name.substr(dot)) <= kMaxKeptExtension) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::u16string tag;
  if (number != 0) {
    const std::string digits = "." + std::to_string(number);
    tag.assign(digits.begin(), digits.end());
  }
  std::u16string out(utf8_prefix(stem, limit - tag.size() - utf8_size(ext)));
  out += tag;
  out += ext;
  return out;
}

// Gives each entry of a multi-file torrent a path of its own. Entries are resolved in
// metainfo order; a later entry that would share a file with an earlier one (the same path,
// the same path but for the incomplete suffix, a file where another entry has a folder or a
// folder where another entry has a file) takes a numbered name, and so does every name that
// must be cut to fit and then meets another. All entries of one folder stay together in
// that folder's resolved name. Names are compared exactly: Linux file names are
// case-sensitive. The part file's name is taken first.
class DistinctPaths {
 public:
  DistinctPaths(std::u16string_view part_file_name, size_t files) {
    taken_.reserve(2 * files + 1);
    next_number_.reserve(files);
    taken_.insert(key(kRoot, part_file_name));
  }

  // The resolved path of an entry given as safe components joined with '/'.
  std::u16string resolve(std::u16string_view path) {
    std::u16string out;
    uint32_t folder = kRoot;
    for (;;) {
      const size_t slash = path.find(u'/');
      const std::u16string_view part = path.substr(0, slash);
      const std::u16string& name =
          slash == path.npos ? place_file(folder, part) : enter_folder(&folder, part);
      if (!out.empty()) out += u'/';
      out += name;
      if (slash == path.npos) return out;
      path.remove_prefix(slash + 1);
    }
  }

 private:
  static constexpr uint32_t kRoot = 0;

  // A name inside one resolved folder: the folder's number in two units, then the name.
  std::u16string key(uint32_t folder, std::u16string_view name) {
    std::u16string k;
    k.reserve(name.size() + 2);
    k += char16_t(folder >> 16);
    k += char16_t(folder & 0xFFFF);
    k += name;
    return k;
  }

  // The first free name for `name` in `folder`, numbering on from where the last search for
  // the same name stopped, so that many equal names cost no more than one each.
  template <class Free>
  std::u16string first_free(uint32_t folder, std::u16string_view name, size_t limit, bool file,
                            Free free) {
    std::u16string plain = fit_name(name, limit, file, 0);
    unsigned& next = next_number_[key(folder, plain)];
    for (unsigned n = next;; ++n) {
      std::u16string candidate = n == 0 ? plain : fit_name(name, limit, file, n);
      if (free(candidate)) {
        next = n + 1;
        return candidate;
      }
    }
  }

  const std::u16string& place_file(uint32_t folder, std::u16string_view name) {
    last_file_ = first_free(folder, name, kMaxFileName, true, [&](const std::u16string& c) {
      // The file may lie under its plain or its suffixed name: both must be free.
      const std::u16string plain = key(folder, c);
      const std::u16string suffixed = plain + kIncompleteSuffix;
      if (taken_.count(plain) || taken_.count(suffixed)) return false;
      taken_.insert(plain);
      taken_.insert(suffixed);
      return true;
    });
    return last_file_;
  }

  const std::u16string& enter_folder(uint32_t* folder, std::u16string_view name) {
    auto [it, added] = folders_.try_emplace(key(*folder, name), 0);
    if (added) {
      folder_names_.push_back(first_free(
          *folder, name, kMaxFolderName, false,
          [&](const std::u16string& c) { return taken_.insert(key(*folder, c)).second; }));
      it->second = uint32_t(folder_names_.size());
    }
    *folder = it->second;
    return folder_names_[it->second - 1];
  }

  std::unordered_set<std::u16string> taken_;              // resolved names, files and folders
  std::unordered_map<std::u16string, uint32_t> folders_;  // a folder as the torrent names it
  std::unordered_map<std::u16string, unsigned> next_number_;
  std::vector<std::u16string> folder_names_;  // resolved name of folder number i + 1
  std::u16string last_file_;
};

void make_paths_distinct(FileStorage& st) {
  DistinctPaths paths(file_name_of(part_file_path(st)), st.files.size());
  for (FileEntry& e : st.files) e.path = paths.resolve(e.path);
}

bool valid_file_length(int64_t length) {
  return length >= 0 && static_cast<uint64_t>(length) < kMaxTorrentSize;
}

bool read_files(Torrent& t, const BencValue* info, const std::u16string& name,
                unsigned code_page, bool utf8_paths) {
  FileStorage& st = *t.storage;
  const BencValue* files = dict_get_list(info, "files");
  if (files == nullptr) {
    // Single file: the name is the file's name, untrimmed.
    int64_t length = dict_get_int64(info, "length", 0);
    std::u16string file_name = safe_path_component(name);
    if (file_name.empty() || !valid_file_length(length)) return false;
    add_file(st, fit_name(file_name, kMaxFileName, true, 0), static_cast<uint64_t>(length));
    set_single_name(st);
    return true;
  }
  std::u16string dir_name = safe_path_component(trim_blanks(name));
  if (dir_name.empty()) return false;
  set_directory_name(st, fit_name(dir_name, kMaxFolderName, false, 0));
  const std::string_view path_key = utf8_paths ? "path.utf-8" : "path";
  for (size_t i = 0; i < files->count; ++i) {
    const BencValue* entry = list_get_dict(files, i);
    if (entry == nullptr) return false;
    std::u16string path = file_relative_path(dict_get_list(entry, path_key), code_page);
    int64_t length = dict_get_int64(entry, "length", 0);
    if (path.empty() || !valid_file_length(length)) return false;
    add_file(st, path, static_cast<uint64_t>(length));
    // Checked per file so that the running total cannot wrap.
    if (st.total_size >= kMaxTorrentSize) return false;
  }
  make_paths_distinct(st);
  return true;
}

// The value of the last "info" key: the one whose bytes the info-hash covers, so that the
// hash always names the content read from the file.
const BencValue* last_info_value(const BencValue& top) {
  const BencValue* found = nullptr;
  for (size_t i = 0; i < top.count; ++i) {
    if (top.entries[i].key_view() == "info") found = &top.entries[i].value;
  }
  return found;
}

void init_piece_state(Torrent& t) {
  const size_t bytes = (size_t(t.num_pieces) + 31) / 8;
  t.have.assign(bytes, 0);
  t.wanted.assign(bytes, 0);
  t.unstarted.assign(bytes, 0);
  t.piece_info.assign(t.num_pieces, kPieceInfoInitial);
  t.num_have = 0;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    if (bit_test(t.have, i)) continue;
    bit_set(t.wanted, i);
    bit_set(t.unstarted, i);
  }
}

}  // namespace

unsigned code_page_from_name(std::string_view name) {
  if (starts_nocase(name, "windows-")) return leading_number(name.substr(8));
  if (starts_nocase(name, "cp")) return leading_number(name.substr(2));
  for (const EncodingName& e : kEncodingNames) {
    if (equal_nocase(name, e.name)) return e.code_page;
  }
  return 0;
}

std::u16string safe_path_component(std::u16string_view component) {
  if (component.empty() || component == u"." || component == u"..") return std::u16string();
  std::u16string out(component);
  for (size_t i = 0; i < out.size(); ++i) {
    char16_t& c = out[i];
    if (c == u'/' || c == u'\0') {
      c = u'_';
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 &&
               out[i + 1] <= 0xDFFF) {
      ++i;  // a surrogate pair: one character
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // The file system gets U+FFFD for a lone surrogate: say so here, so that two names
      // that differ only there are seen to be one.
      c = 0xFFFD;
    }
  }
  return out;
}

bool read_metainfo(Torrent& t, const char* bytes, size_t length) {
  BencValue top;
  BencSpan info_span;
  if (bdecode(bytes, bytes + length, &top, &info_span) == nullptr) return false;
  if (!info_span.found() || !top.is_dict()) return false;

  sha1_digest(info_span.begin, info_span.size(), t.info_hash.data());
  read_trackers(t, &top);

  unsigned code_page = metainfo_code_page(&top);
  t.creation_date = static_cast<uint32_t>(dict_get_int64(&top, "creation date", 0));
  size_t comment_length = 0;
  if (const char* comment = dict_get_string(&top, "comment", &comment_length)) {
    t.comment = decode(code_page, std::string_view(comment, comment_length));
  }

  const BencValue* info = last_info_value(top);
  if (info == nullptr || !info->is_dict()) return false;

  int64_t piece_length = dict_get_int64(info, "piece length", 0);
  if (piece_length < kMinPieceLength || piece_length > kMaxPieceLength) return false;
  t.piece_length = static_cast<uint32_t>(piece_length);

  if (dict_get_int64(info, "private", 0) != 0) t.options |= kOptionPrivate;

  std::u16string name;
  bool utf8_paths = false;
  size_t name_length = 0;
  if (const char* name_utf8 = dict_get_string(info, "name.utf-8", &name_length)) {
    name = decode(kCodePageUtf8, std::string_view(name_utf8, name_length));
    code_page = kCodePageUtf8;
    utf8_paths = true;
  } else if (const char* plain = dict_get_string(info, "name", &name_length)) {
    name = decode(code_page, std::string_view(plain, name_length));
  } else {
    return false;
  }

  if (!read_files(t, info, name, code_page, utf8_paths)) return false;
  FileStorage& st = *t.storage;
  if (st.total_size >= kMaxTorrentSize) return false;

  const uint64_t pieces = (st.total_size + t.piece_length - 1) / t.piece_length;
  if (pieces < 1 || pieces > kMaxPieces) return false;
  t.num_pieces = static_cast<uint32_t>(pieces);
  set_piece_length(st, t.piece_length);

  size_t hashes_length = 0;
  const char* hashes = dict_get_string(info, "pieces", &hashes_length);
  if (hashes == nullptr || hashes_length != size_t(20) * t.num_pieces) return false;
  // Built at its exact size: assigning into the empty string would round a single piece's
  // hash up to half again as much.
  t.piece_hashes = std::string(hashes, hashes_length);

  init_piece_state(t);
  // The DHT hears of the contacts only once the whole file is accepted.
  read_dht_nodes(&top);
  return true;
}

std::unique_ptr<Torrent> load_torrent_file(std::u16string_view path) {
  WholeFile file = read_whole_file(path);
  if (!file.ok) return nullptr;
  auto torrent = std::make_unique<Torrent>();
  torrent->torrent_file.assign(path);
  if (!read_metainfo(*torrent, file.data.data(), file.data.size())) return nullptr;
  return torrent;
}

std::u16string load_failure_text(std::u16string_view path) {
  std::u16string name(file_name_of(path));
  return wformat_alloc(ui_text(kUiUnableToLoad), name);
}

}  // namespace ke
