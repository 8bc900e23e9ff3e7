// Metainfo reader: any bytes either are refused or give a torrent whose files stay inside
// its save folder, never share a file on disk, have names the file system takes, and whose
// geometry adds up.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/fs.h"
#include "session/metainfo.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// One path component that cannot leave or alias its folder.
bool safe_component(std::u16string_view c) {
  if (c.empty() || c == u"." || c == u"..") return false;
  return c.find(u'\0') == std::u16string_view::npos;
}

// Bytes a name takes on disk: folders up to 255, files room for the incomplete suffix too.
bool fits(std::u16string_view name, size_t limit) {
  return ke::path_to_native(name).size() <= limit;
}
constexpr size_t kMaxFolder = 255;
constexpr size_t kMaxFile = kMaxFolder - 4;

bool safe_relative_path(std::u16string_view path) {
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    if (!safe_component(part)) return false;
    if (!fits(part, end == path.size() ? kMaxFile : kMaxFolder)) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// No two entries share a file: no file is named like another (on disk, with or without
// the incomplete suffix), like a folder another entry needs, or like the part file.
bool no_collisions(const ke::FileStorage& st) {
  std::set<std::string> files;
  std::set<std::string> folders;
  // Only a multi-file torrent keeps a part file beside its files.
  if (st.multi_file) files.insert(ke::path_to_native(ke::file_name_of(ke::part_file_path(st))));
  for (const ke::FileEntry& f : st.files) {
    const std::string path = ke::path_to_native(f.path);
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
    if (!files.insert(path).second || !files.insert(path + ".!ke").second) return false;
  }
  for (const std::string& folder : folders) {
    if (files.count(folder)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ke::Torrent torrent;
  if (!ke::read_metainfo(torrent, reinterpret_cast<const char*>(data), size)) return 0;
  const ke::FileStorage& st = *torrent.storage;

  // The torrent's own name is one component; every file path is a relative path of them.
  require(safe_component(st.name) && st.name.find(u'/') == std::u16string::npos);
  require(fits(st.name, st.multi_file ? kMaxFolder : kMaxFile));
  uint64_t total = 0;
  for (const ke::FileEntry& f : st.files) {
    require(safe_relative_path(f.path));
    require(f.offset == total);
    total += f.size;
  }
  require(!st.files.empty());
  require(no_collisions(st));
  require(total == st.total_size && total < ke::kMaxTorrentSize);

  const uint64_t pl = torrent.piece_length;
  require(pl >= uint64_t(ke::kMinPieceLength) && pl <= uint64_t(ke::kMaxPieceLength));
  require(torrent.num_pieces == (total + pl - 1) / pl);
  require(torrent.num_pieces >= 1 && torrent.num_pieces <= ke::kMaxPieces);
  require(st.num_pieces == torrent.num_pieces && st.piece_length == torrent.piece_length);
  require(torrent.piece_hashes.size() == size_t(20) * torrent.num_pieces);
  require(torrent.have.size() == (size_t(torrent.num_pieces) + 31) / 8);
  require(torrent.piece_info.size() == torrent.num_pieces);
  return 0;
}
