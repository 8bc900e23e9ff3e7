// Listing the source of a new torrent into its layout, and the piece size.
#include <algorithm>
#include <vector>

#include "foundation/files.h"
#include "foundation/strings.h"
#include "maker/maker.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace ke {

namespace {

// Names without regard to case, so that a folder gives the same torrent whatever order the
// system lists it in; names equal but for case keep a fixed order by their exact units.
bool name_before(const FsDirEntry& a, const FsDirEntry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold_case(a.name[i]);
    const char16_t y = fold_case(b.name[i]);
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

struct Walk {
  FileStorage& layout;
  MakerManyFilesQuestion ask;
  void* ask_context;
  bool asked = false;
  MakerListResult result = kMakerListed;
  MakerError error;
};

// Depth first: a sub-folder is walked at once, before the entries that follow it. `rel` is
// the folder's path relative to the source ("" for the source itself).
bool walk(Walk& w, const std::u16string& folder, const std::u16string& rel) {
  std::vector<FsDirEntry> entries;
  if (const int err = fs_list_dir(folder, &entries); err != 0) {
    w.result = kMakerWalkFailed;
    w.error = {err, folder};
    return false;
  }
  std::sort(entries.begin(), entries.end(), name_before);
  std::u16string path;
  for (const FsDirEntry& e : entries) {
    path = rel;
    if (!path.empty()) path += u'/';
    path += e.name;
    if (e.is_dir) {
      if (!walk(w, join_path(folder, e.name), path)) return false;
      continue;
    }
    if (w.layout.files.size() == kMakerManyFiles && !w.asked) {
      w.asked = true;
      if (w.ask && !w.ask(w.ask_context)) {
        w.result = kMakerDeclined;
        return false;
      }
    }
    add_file(w.layout, path, e.size);
  }
  return true;
}

}  // namespace

MakerListResult maker_list_source(TorrentMaker& m, std::u16string_view source,
                                  MakerManyFilesQuestion ask, void* ask_context,
                                  MakerError* error) {
  m.layout = std::make_unique<FileStorage>();
  m.piece_length = m.piece_count = 0;
  m.source_path.assign(source);
  strip_trailing_slashes(m.source_path);
  m.name.assign(file_name_of(m.source_path));
  MakerError ignored;
  MakerError& err = error ? *error : ignored;
  err = MakerError();
  if (m.source_path.empty()) return kMakerNoSource;

  FsStat st;
  if (const int code = fs_stat(m.source_path, &st); code != 0 || m.name.empty()) {
    err = {code, m.source_path};
    return kMakerNotFound;
  }
  FileStorage& layout = *m.layout;
  m.is_folder = st.is_dir;
  if (m.is_folder) {
    set_directory_name(layout, m.name);
    Walk w{layout, ask, ask_context, false, kMakerListed, {}};
    if (!walk(w, m.source_path, std::u16string())) {
      err = w.error;
      return w.result;
    }
  } else {
    add_file(layout, std::u16string_view(), st.size);
    set_single_name(layout);
  }
  // A folder becomes the base path itself; a file splits into its folder and its name.
  set_file_path(layout, m.source_path);
  if (layout.total_size == 0) return kMakerZeroSize;
  if (layout.total_size >= kMakerMaxTotal) return kMakerTooLarge;
  return kMakerListed;
}

uint32_t default_piece_length(uint64_t total) {
  uint32_t length = kMakerMinAutoPiece;
  while (total / 1024 >= length && length < kMakerMaxAutoPiece) length *= 2;
  return length;
}

bool valid_piece_length(uint64_t length) {
  return length >= kMakerMinPiece && length <= kMakerMaxPiece && (length & (length - 1)) == 0;
}

bool maker_set_piece_length(TorrentMaker& m, uint32_t length) {
  FileStorage& layout = *m.layout;
  m.piece_length = length ? length : default_piece_length(layout.total_size);
  const uint64_t count = (layout.total_size - 1) / m.piece_length + 1;
  if (count > kMakerMaxPieces) return false;
  m.piece_count = uint32_t(count);
  set_piece_length(layout, m.piece_length);
  return true;
}

std::u16string maker_save_location(const TorrentMaker& m) { return m.layout->base_path; }

}  // namespace ke
