// A torrent built in a temporary folder without a .torrent file: files of chosen sizes and
// priorities, content that differs in every piece, and the piece hashes of that content.
// Resets the disk module, the torrent lists and the links around each test, and holds the
// engine lock for the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/sha1.h"
#include "net/engine.h"
#include "session/piece_state.h"
#include "session/recheck.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"
#include "tests/support/temp_dir.h"

namespace ke::test {

// The piece length most tests use (also the block size): pieces of one block.
inline constexpr uint64_t kPiece = 16384;

struct FileSpec {
  std::string name;
  uint64_t size;
  int level = 2;  // 0 skip, 1 low, 2 normal, 3 high
};

class TorrentTest : public TempDirTest {
 public:
  void SetUp() override {
    settings_init();
    disk_reset_for_test();
    disk_settings().sleep_ms = 0;  // no pause between batches of the disk thread
    set_torrent_links({});
    torrents.clear();
    removing.clear();
    checking_active = nullptr;
  }
  void TearDown() override {
    disk_stop();
    disk_reset_for_test();
    disk_settings().sleep_ms = 500;
    torrents.clear();
    removing.clear();
    checking_active = nullptr;
    set_storage_file_ops(nullptr);
  }

  // The byte at `offset` of the torrent's content.
  static char byte_at(uint64_t offset) { return char(offset * 7 + offset / 4093); }
  static std::string content(uint64_t offset, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = byte_at(offset + i);
    return s;
  }

  // A torrent over `files` saved in the temporary folder (a folder "T" when there are
  // several), every piece wanted, priorities applied.
  std::unique_ptr<Torrent> make(const std::vector<FileSpec>& files, uint32_t piece_length) {
    auto t = std::make_unique<Torrent>();
    FileStorage& st = *t->storage;
    for (const FileSpec& f : files)
      add_file(st, std::u16string(f.name.begin(), f.name.end()), f.size);
    if (files.size() > 1)
      set_directory_name(st, u"T");
    else
      set_single_name(st);
    set_piece_length(st, piece_length);
    set_save_path(st, tmp.wpath());
    for (size_t i = 0; i < files.size(); ++i) set_file_priority(st, i, files[i].level);
    t->piece_length = piece_length;
    t->num_pieces = st.num_pieces;
    for (uint32_t i = 0; i < t->num_pieces; ++i) {
      uint8_t digest[kSha1Size];
      const std::string data = content(uint64_t(i) * piece_length, piece_size(st, i));
      sha1_digest(data.data(), data.size(), digest);
      t->piece_hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
    }
    const size_t bytes = (size_t(t->num_pieces) + 31) / 8;
    t->have.assign(bytes, 0);
    t->wanted.assign(bytes, 0);
    t->unstarted.assign(bytes, 0);
    t->piece_info.assign(t->num_pieces, kPieceInfoInitial);
    for (uint32_t i = 0; i < t->num_pieces; ++i) {
      bit_set(t->wanted, i);
      bit_set(t->unstarted, i);
    }
    recompute_piece_priorities(*t, true);
    return t;
  }

  // Where a file of the torrent lives on disk, relative to the temporary folder.
  static std::string disk_name(const Torrent& t, const std::string& name) {
    return t.storage->multi_file ? "T/" + name : name;
  }
  // Writes every file of the torrent with its correct content.
  void write_all(const Torrent& t) {
    for (const FileEntry& f : t.storage->files) {
      const std::string name(f.path.begin(), f.path.end());
      tmp.write(disk_name(t, name), content(f.offset, f.size));
    }
  }

  // A block's correct data in a buffer that block_received may take over.
  static void* block_data(const Torrent& t, uint32_t piece, uint32_t block, char fill = 0) {
    const uint32_t len = block_length(t, piece, block);
    void* p = mem_alloc(len);
    const std::string data =
        fill ? std::string(len, fill)
             : content(uint64_t(piece) * t.piece_length + uint64_t(block) * t.block_size, len);
    memcpy(p, data.data(), len);
    return p;
  }

  // Every block of `piece` arrives with its correct data (as requested blocks).
  static void deliver_piece(Torrent& t, uint32_t piece) {
    PartialPiece* pp = find_partial(t, piece);
    if (!pp) pp = start_partial(t, piece);
    for (uint32_t j = 0; j < pp->num_blocks; ++j) {
      pp->block_state[j] |= kBlockRequested;
      --pp->unrequested;
      ASSERT_TRUE(block_received(t, piece, j, block_data(t, piece, j), nullptr));
    }
  }

  // Runs queued disk work and completions on this thread until nothing is left.
  static void run_disk() {
    for (int round = 0; round < 100; ++round) {
      disk_tick(true);
      (void)disk_run_once();
      if (disk_collect() == 0 && disk_state().queued_general == 0 &&
          disk_state().queued_writes == 0)
        return;
    }
    FAIL() << "disk work does not settle";
  }

  static void expect_consistent(const Torrent& t) {
    const char* why = "";
    EXPECT_TRUE(piece_state_check(t, &why)) << why;
  }

  EngineLock lock_;
};

}  // namespace ke::test
