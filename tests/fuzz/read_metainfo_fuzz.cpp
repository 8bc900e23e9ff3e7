// Metainfo reader: any bytes either are refused or give a torrent whose files stay inside
// its save folder and whose geometry adds up.
#include <cstdint>
#include <cstdlib>
#include <string>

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

bool safe_relative_path(std::u16string_view path) {
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (!safe_component(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ke::Torrent torrent;
  if (!ke::read_metainfo(torrent, reinterpret_cast<const char*>(data), size)) return 0;
  const ke::FileStorage& st = *torrent.storage;

  // The torrent's own name is one component; every file path is a relative path of them.
  require(safe_component(st.name) && st.name.find(u'/') == std::u16string::npos);
  uint64_t total = 0;
  for (const ke::FileEntry& f : st.files) {
    require(safe_relative_path(f.path));
    require(f.offset == total);
    total += f.size;
  }
  require(!st.files.empty());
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
