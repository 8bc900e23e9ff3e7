// Reading .torrent metainfo into a new Torrent: the info-hash, the tracker tiers, the DHT
// contacts of the "nodes" list, the text encoding of names, the file list of the storage,
// the piece geometry and the per-piece state. A file that fails any check is refused whole.
//
// Any thread: the torrent being built is not yet in the list, so no lock is needed. The DHT
// contacts go to dht/bootstrap.h, which has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "session/torrent.h"

namespace ke {

// Limits of the piece geometry.
inline constexpr int64_t kMinPieceLength = 16384;
inline constexpr int64_t kMaxPieceLength = 16777216;
inline constexpr uint32_t kMaxPieces = 65534;
inline constexpr uint64_t kMaxTorrentSize = uint64_t(1) << 40;  // exclusive
inline constexpr int kUiUnableToLoad = 287;  // "Unable to load "%s"!"

// Reads the file at `path` and builds a torrent from it; `torrent_file` remembers the path.
// Null when the file cannot be read or is not acceptable metainfo. Reports nothing itself:
// callers show load_failure_text(path).
[[nodiscard]] std::unique_ptr<Torrent> load_torrent_file(std::u16string_view path);

// Fills a freshly constructed torrent from metainfo bytes. False when the bytes are refused;
// the torrent is then half-built and must be destroyed by the caller. Every name is made to
// fit the file system (at most 255 bytes of UTF-8, a file's name 251 so that the ".!ke"
// suffix still fits; a cut keeps a file's extension and whole characters), and a later
// entry whose path would share a file with an earlier one, or with the part file, is given
// a numbered name ("a.1.mkv", a folder "d.1"), so no two entries ever share a file.
[[nodiscard]] bool read_metainfo(Torrent& torrent, const char* bytes, size_t length);

// The message for a torrent file that did not load, naming the file's name part.
[[nodiscard]] std::u16string load_failure_text(std::u16string_view path);

// The code page named by an "encoding" text ("Windows-1251", "CP932", "shift-jis", ...);
// 0 (detect: UTF-8 when valid, else ANSI) when the name is unknown.
[[nodiscard]] unsigned code_page_from_name(std::string_view name);

// A name from the metainfo made fit to be one path component: '/' and NUL become '_', a
// lone surrogate becomes U+FFFD (as the file system would write it). Empty when the
// component must be dropped (empty, "." or "..").
[[nodiscard]] std::u16string safe_path_component(std::u16string_view component);

}  // namespace ke
