// A small multi-file torrent of known content for the tests of the detail pages: by
// default three files "a.bin" (20000 bytes), "b.bin" (30000) and "c.bin" (10000) in a
// folder "set", in pieces of 16 KiB, so that piece 1 spans a and b and piece 3 spans b and c.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"

namespace ke::test {

struct DetailTorrent {
  static constexpr uint32_t kCreated = 1700000000;
  static constexpr const char* kAnnounce = "http://127.0.0.1:1/announce";
  static constexpr const char* kComment = "a comment";

  TorrentSpec spec;
  std::string data;  // every file's bytes, one after the other

  DetailTorrent() : DetailTorrent("set", {{"a.bin", 20000}, {"b.bin", 30000}, {"c.bin", 10000}}) {}
  DetailTorrent(std::string folder, std::vector<TorrentFile> list) {
    spec.name = std::move(folder);
    spec.files = std::move(list);
    spec.announce = kAnnounce;
    spec.comment = kComment;
    spec.created = kCreated;
    data = pattern_bytes(0, size_t(spec.total()), 977);
  }

  [[nodiscard]] std::string metainfo() const { return metainfo_over(spec, data); }

  // Writes the .torrent as "<name>.torrent" and the files into "<name>/", with `damage`
  // (an offset into the content, or -1) flipped so that its piece fails the check.
  void write(const TempDir& tmp, long damage = -1) const {
    tmp.write(spec.name + ".torrent", metainfo());
    std::string bytes = data;
    if (damage >= 0 && size_t(damage) < bytes.size())
      bytes[size_t(damage)] = char(bytes[size_t(damage)] ^ 1);
    write_files(tmp, spec.name, spec, bytes);
  }

  // Adds the written torrent to the running engine over its files in tmp (renaming
  // nothing) and checks them; the torrent's id, or zeros on failure.
  TorrentId add_checked(const TempDir& tmp) const {
    TorrentId id{};
    std::u16string error;
    AddOptions add;
    add.save_path = tmp.wpath();
    add.keep_names = true;
    if (!engine_add_torrent(tmp.wfile(spec.name + ".torrent"), add, &id, &error)) {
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
