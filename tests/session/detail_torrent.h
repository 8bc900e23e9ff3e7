// A small multi-file torrent of known content for the tests of the detail pages: by
// default three files "a.bin" (20000 bytes), "b.bin" (30000) and "c.bin" (10000) in a
// folder "set", in pieces of 16 KiB, so that piece 1 spans a and b and piece 3 spans b and c.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/support/temp_dir.h"

namespace ke::test {

struct DetailTorrent {
  static constexpr size_t kPiece = 16384;
  static constexpr uint32_t kCreated = 1700000000;
  static constexpr const char* kAnnounce = "http://127.0.0.1:1/announce";
  static constexpr const char* kComment = "a comment";

  static std::string bstr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

  std::string name = "set";
  std::vector<std::pair<std::string, size_t>> files{
      {"a.bin", 20000}, {"b.bin", 30000}, {"c.bin", 10000}};
  std::string data;  // every file's bytes, one after the other

  DetailTorrent() { fill(); }
  DetailTorrent(std::string folder, std::vector<std::pair<std::string, size_t>> list)
      : name(std::move(folder)), files(std::move(list)) {
    fill();
  }

  void fill() {
    size_t total = 0;
    for (const auto& f : files) total += f.second;
    data.resize(total);
    for (size_t i = 0; i < total; ++i) data[i] = char(i * 13 + i / 977);
  }

  [[nodiscard]] std::string metainfo() const {
    std::string hashes;
    for (size_t at = 0; at < data.size(); at += kPiece) {
      uint8_t digest[kSha1Size];
      sha1_digest(data.data() + at, std::min(kPiece, data.size() - at), digest);
      hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
    }
    std::string list;
    for (const auto& [file, size] : files)
      list += "d6:lengthi" + std::to_string(size) + "e4:pathl" + bstr(file) + "ee";
    return "d8:announce" + bstr(kAnnounce) + "7:comment" + bstr(kComment) +
           "13:creation datei" + std::to_string(kCreated) + "e4:infod5:filesl" + list +
           "e4:name" + bstr(name) + "12:piece lengthi16384e6:pieces" + std::to_string(hashes.size()) + ":" +
           hashes + "ee";
  }

  // Writes the .torrent as "<name>.torrent" and the files into "<name>/", with `damage`
  // (an offset into the content, or -1) flipped so that its piece fails the check.
  void write(const TempDir& tmp, long damage = -1) const {
    tmp.write(name + ".torrent", metainfo());
    size_t at = 0;
    for (const auto& [file, size] : files) {
      std::string bytes = data.substr(at, size);
      if (damage >= long(at) && damage < long(at + size))
        bytes[size_t(damage) - at] = char(bytes[size_t(damage) - at] ^ 1);
      tmp.write(name + "/" + file, bytes);
      at += size;
    }
  }

  // Adds the written torrent to the running engine over its files in tmp (renaming
  // nothing) and checks them; the torrent's id, or zeros on failure.
  TorrentId add_checked(const TempDir& tmp) const {
    TorrentId id{};
    std::u16string error;
    AddOptions add;
    add.save_path = tmp.wpath();
    add.keep_names = true;
    if (!engine_add_torrent(tmp.wfile(name + ".torrent"), add, &id, &error)) {
      ADD_FAILURE() << wide_to_utf8(error);
      return TorrentId{};
    }
    EXPECT_TRUE(engine_act(id, TorrentAction::kVerify));
    TorrentSnapshot s;
    while (engine_snapshot(id, &s) && s.checking) engine_wait(20);
    return id;
  }
};

}  // namespace ke::test
