// A download with compact allocation driven by a stream of choices: pieces arrive block by
// block in any order (some only in part), slots are damaged on disk, the torrent is
// rechecked, more pieces arrive, and so on; at the end every missing piece arrives and each
// one must be verified. Shared by the unit test (choices from a seeded generator) and the
// fuzz target (choices from the fuzz input).
//
// Runs the disk work on the calling thread; the disk thread must not be running. Takes the
// engine lock itself. Leaves `torrents` as it found it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/sha1.h"
#include "net/engine.h"
#include "session/piece_state.h"
#include "session/recheck.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"
#include "storage/file_storage.h"

namespace ke::test {

// Choices read from bytes; once the bytes run out, from a generator seeded with all of
// them, so that a short input still drives a long sequence.
class ChoiceStream {
 public:
  ChoiceStream(const uint8_t* data, size_t size) : data_(data), size_(size) {
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
  }
  // A value below bound (0 when bound is 0 or 1).
  uint32_t next(uint32_t bound) {
    if (bound <= 1) return 0;
    uint64_t v = 0;
    for (uint64_t range = 1; range < bound; range <<= 8) v = (v << 8) | next_byte();
    return uint32_t(v % bound);
  }

 private:
  uint8_t next_byte() {
    if (pos_ < size_) return data_[pos_++];
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);  // splitmix64
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint8_t(z ^ (z >> 31));
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t state_ = 0xCBF29CE484222325ull;
};

class CompactSequence {
 public:
  static constexpr uint32_t kLen = 32;    // piece length
  static constexpr uint32_t kBlock = 16;  // two blocks per full piece

  // Empty when the sequence ends with every piece verified, else what went wrong.
  static std::string run(ChoiceStream& c, const std::u16string& folder) {
    EngineLock lock;
    CompactSequence s(c, folder);
    std::string why = s.play();
    s.finish();
    return why;
  }

 private:
  CompactSequence(ChoiceStream& c, const std::u16string& folder) : c_(c), folder_(folder) {}

  static char byte_at(uint64_t offset) { return char(offset * 7 + offset / 13 + 1); }

  std::string play() {
    build();
    for (uint32_t round = 1 + c_.next(3); round > 0; --round) {
      std::string why = arrive(false);
      if (why.empty()) why = damage_and_recheck();
      if (!why.empty()) return why;
    }
    std::string why = arrive(true);
    if (!why.empty()) return why;
    if (t_->num_have != t_->num_pieces) return "not every piece verified after the download";
    if (t_->hashfails != 0) return "a piece failed its hash";
    for (uint32_t p = 0; p < t_->num_pieces; ++p)
      if (t_->storage->piece_to_slot[p] != p) return "piece " + std::to_string(p) + " not at home";
    why = recheck_now();
    if (why.empty() && t_->num_have != t_->num_pieces)
      why = "the last recheck lost verified pieces";
    return why;
  }

  // One to three files over 2-24 pieces; the last piece 1-32 bytes.
  void build() {
    auto owned = std::make_unique<Torrent>();
    FileStorage& st = *owned->storage;
    const uint32_t n = 2 + c_.next(23);
    const uint64_t total = uint64_t(n - 1) * kLen + 1 + c_.next(kLen);
    std::vector<uint64_t> cuts = {0, total};
    for (uint32_t k = c_.next(3); k > 0; --k) cuts.push_back(1 + c_.next(uint32_t(total - 1)));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
      add_file(st, u"f" + std::u16string(1, char16_t(u'0' + i)), cuts[i + 1] - cuts[i]);
    if (st.files.size() > 1)
      set_directory_name(st, u"T");
    else
      set_single_name(st);
    for (const FileEntry& e : st.files) {  // what an earlier sequence left
      (void)delete_file(join_path(folder_, e.path));
      (void)delete_file(join_path(join_path(folder_, u"T"), e.path));
    }
    set_piece_length(st, kLen);
    set_save_path(st, folder_);
    Torrent& t = *owned;
    t.piece_length = kLen;
    t.block_size = kBlock;
    t.num_pieces = st.num_pieces;
    for (uint32_t i = 0; i < n; ++i) {
      const std::string data = content(uint64_t(i) * kLen, piece_size(st, i));
      uint8_t digest[kSha1Size];
      sha1_digest(data.data(), data.size(), digest);
      t.piece_hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
    }
    const size_t bytes = (size_t(n) + 31) / 8;
    t.have.assign(bytes, 0);
    t.wanted.assign(bytes, 0);
    t.unstarted.assign(bytes, 0);
    t.piece_info.assign(n, kPieceInfoInitial);
    recompute_piece_priorities(t, true);
    (void)compact_init_empty(st);
    t_ = add_to_list(std::move(owned), false);
  }

  static std::string content(uint64_t offset, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = byte_at(offset + i);
    return s;
  }

  // Blocks of unverified pieces arrive in a random order: with `all` every missing block,
  // else a random choice of pieces and blocks.
  std::string arrive(bool all) {
    Torrent& t = *t_;
    std::vector<uint32_t> order;
    for (uint32_t p = 0; p < t.num_pieces; ++p)
      if (!bit_test(t.have, p)) order.push_back(p);
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[c_.next(uint32_t(i))]);
    for (uint32_t p : order) {
      const uint32_t how = all ? 2 : c_.next(3);  // 0 none, 1 some blocks, 2 every block
      if (how == 0) continue;
      PartialPiece* pp = find_partial(t, p);
      if (!pp) pp = start_partial(t, p);
      for (uint32_t b = 0; b < pp->num_blocks; ++b) {
        if (how == 1 && c_.next(2) == 0) continue;
        const uint32_t len = block_length(t, p, b);
        void* data = mem_alloc(len);
        const std::string bytes = content(uint64_t(p) * kLen + uint64_t(b) * kBlock, len);
        std::memcpy(data, bytes.data(), len);
        if (!block_received(t, p, b, data, nullptr)) mem_free(data);
      }
      // Run the disk work now and then, so that allocations interleave with hashes.
      if (c_.next(4) == 0 && !drain()) return "disk work does not settle";
    }
    if (!drain()) return "disk work does not settle";
    return checks("after blocks arrived");
  }

  // Flips a byte of some pieces where they lie and rechecks: every verified piece that was
  // not damaged stays verified. (A damaged piece may stay verified too, when a slot it was
  // moved out of still holds a good copy.)
  std::string damage_and_recheck() {
    Torrent& t = *t_;
    FileStorage& st = *t.storage;
    Bitfield expect = t.have;
    for (uint32_t s = 0; s < t.num_pieces; ++s) {
      const uint16_t p = st.slot_to_piece[s];
      if (p == kNoSlot || c_.next(4) != 0) continue;
      const uint64_t at = uint64_t(s) * kLen + c_.next(piece_size(st, p));
      uint8_t b = 0;
      if (storage_io(st, &b, at, 1, kIoRead) != 0) continue;  // a block not there yet
      b ^= 0x5A;
      if (storage_io(st, &b, at, 1, kIoWrite) != 0) return "damaging a slot failed";
      bit_clear(expect, p);
    }
    std::string why = recheck_now();
    if (!why.empty()) return why;
    for (uint32_t p = 0; p < t.num_pieces; ++p) {
      if (bit_test(expect, p) && !bit_test(t.have, p))
        return "the recheck lost piece " + std::to_string(p) + " of " +
               std::to_string(t.num_pieces);
    }
    return checks("after a recheck");
  }

  std::string recheck_now() {
    Torrent& t = *t_;
    recheck(t);
    if (!drain()) return "the recheck does not end";
    if (t.state & (kStateChecking | kStateError)) return "the recheck failed" + error();
    return {};
  }

  // What must hold between steps: no error, inverse maps, no piece beyond its own slot (a
  // recheck looks for a piece only in slots up to its own), every verified piece placed,
  // and the file check passing.
  std::string checks(const char* when) {
    Torrent& t = *t_;
    const FileStorage& st = *t.storage;
    if (t.state & kStateError) return std::string(when) + ": torrent stopped" + error();
    const char* broken = nullptr;
    if (!piece_state_check(t, &broken)) return std::string(when) + ": " + broken;
    for (uint32_t p = 0; p < t.num_pieces; ++p) {
      const uint16_t s = st.piece_to_slot[p];
      if (s == kNoSlot) {
        if (bit_test(t.have, p)) return std::string(when) + ": verified piece without a slot";
        continue;
      }
      if (st.slot_to_piece[s] != p) return std::string(when) + ": maps not inverse";
      if (s > p) return std::string(when) + ": piece " + std::to_string(p) + " in later slot";
    }
    if (!check_files(*t.storage, t.have.data()))
      return std::string(when) + ": the file check fails";
    return {};
  }

  std::string error() const {
    std::string s = " (";
    for (char16_t ch : t_->error_text) s += ch < 0x80 ? char(ch) : '?';
    return s + ")";
  }

  static bool drain() {
    for (int round = 0; round < 1000; ++round) {
      disk_tick(true);
      (void)disk_run_once();
      if (disk_collect() == 0 && disk_state().queued_general == 0 &&
          disk_state().queued_writes == 0)
        return true;
    }
    return false;
  }

  void finish() {
    if (!t_) return;
    (void)drain();
    if (checking_active == t_) checking_active = nullptr;
    auto it = std::find_if(torrents.begin(), torrents.end(),
                           [this](const auto& p) { return p.get() == t_; });
    if (it != torrents.end()) torrents.erase(it);
  }

  ChoiceStream& c_;
  std::u16string folder_;
  Torrent* t_ = nullptr;
};

}  // namespace ke::test
