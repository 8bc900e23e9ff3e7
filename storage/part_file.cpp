// The part file: the data of skipped files, kept in 64 KiB slots of one file per torrent.
//
// Layout: a header of one little-endian u32 per 64 KiB chunk of the torrent's range, holding
// the 1-based slot that stores the chunk or 0; slot k starts at header size + (k-1) * 64 KiB.
// Slots are numbered in the order of first use.
#include <algorithm>
#include <cstring>
#include <vector>

#include "file_io.h"
#include "foundation/files.h"
#include "foundation/sha1.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace ke {

using namespace storage_detail;

namespace {

uint32_t chunk_count(const FileStorage& st) {
  return uint32_t((st.total_size + kPartChunk - 1) / kPartChunk);
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

int write_entry(FileStorage& st, uint32_t chunk, uint32_t slot) {
  uint8_t b[4];
  write_le32(b, slot);
  return file_ops().write_at(st.part_file.handle, b, 4, uint64_t(chunk) * 4);
}

uint64_t slot_position(const PartFile& pf, uint32_t slot) {
  return pf.data_offset + uint64_t(slot - 1) * kPartChunk;
}

}  // namespace

namespace storage_detail {

int part_file_open(FileStorage& st) {
  PartFile& pf = st.part_file;
  const std::u16string path = part_file_path(st);
  (void)create_directories(path);
  StorageFileOps& ops = file_ops();
  int err = 0;
  const FileHandle h = cache_open(path, kModeReadWrite, &err);
  if (h == kInvalidFile) return err;
  const uint32_t chunks = chunk_count(st);
  const uint32_t data_offset = chunks * 4;
  FsStat s;
  err = fs_fstat(h, &s);
  if (err != 0) {
    close_file(h);
    return err;
  }
  uint64_t present = 0;
  if (s.size > data_offset) present = (s.size - data_offset + kPartChunk - 1) / kPartChunk;
  present = std::min<uint64_t>(present, chunks);

  // A file shorter than its header reads the missing entries as 0.
  std::vector<uint8_t> header(data_offset, 0);
  const size_t have = size_t(std::min<uint64_t>(s.size, data_offset));
  if (have > 0 && (err = ops.read_at(h, header.data(), have, 0)) != 0) {
    close_file(h);
    return err;
  }
  // Entries naming a slot that does not exist, or a slot already named, are cleared on disk
  // and the open fails once, so the caller learns that data was lost; the next open finds
  // a clean header.
  std::vector<bool> named(size_t(present) + 1, false);
  uint32_t used = 0;
  bool repaired = false;
  for (uint32_t n = 0; n < chunks; ++n) {
    const uint32_t slot = read_le32(&header[size_t(n) * 4]);
    if (slot == 0) continue;
    if (slot > present || named[slot]) {
      uint8_t zero[4] = {};
      if ((err = ops.write_at(h, zero, 4, uint64_t(n) * 4)) != 0) {
        close_file(h);
        return err;
      }
      repaired = true;
      continue;
    }
    named[slot] = true;
    used = std::max(used, slot);
  }
  if (repaired) {
    close_file(h);
    return kErrInvalidData;
  }
  pf.handle = h;
  pf.data_offset = data_offset;
  pf.slots_used = used;
  cache_insert(st, -1, pf.link);
  return 0;
}

int part_file_entry(FileStorage& st, uint32_t chunk, uint32_t* slot) {
  *slot = 0;
  uint8_t b[4] = {};
  const int err = file_ops().read_at(st.part_file.handle, b, 4, uint64_t(chunk) * 4);
  // The header lies in front of every slot, so a short read only happens before the first
  // slot was used: the entry is 0.
  if (err != 0 && err != kErrNotFound) return err;
  *slot = read_le32(b);
  return 0;
}

int part_file_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length, IoMode mode) {
  // Only a write creates the part file (and its folders): for a read or a check, a part file
  // that is not there holds no chunk.
  if (mode != kIoWrite && !fs_exists(part_file_path(st))) {
    if (mode != kIoReadLenient) return kErrNotFound;
    memset(buffer, 0, length);
    return 0;
  }
  HandleHold part;
  int err = part.take_part_file(st);
  if (err != 0) return err;
  PartFile& pf = st.part_file;
  StorageFileOps& ops = file_ops();
  auto* out = static_cast<uint8_t*>(buffer);
  const bool hashing = mode == kIoHash || mode == kIoRecheck;
  while (length > 0) {
    const uint32_t chunk = uint32_t(offset / kPartChunk);
    const uint32_t within = uint32_t(offset % kPartChunk);
    const uint32_t n = std::min(length, kPartChunk - within);
    uint32_t slot = 0;
    if ((err = part_file_entry(st, chunk, &slot)) != 0) return err;
    if (mode == kIoWrite) {
      if (slot == 0) {
        slot = pf.slots_used + 1;
        if ((err = write_entry(st, chunk, slot)) != 0) return err;
        pf.slots_used = slot;
      }
      err = ops.write_at(pf.handle, out, n, slot_position(pf, slot) + within);
    } else if (slot == 0) {
      if (mode != kIoReadLenient) return kErrNotFound;
      memset(out, 0, n);
    } else if (hashing) {
      uint8_t* tmp = scratch();
      err = ops.read_at(pf.handle, tmp, n, slot_position(pf, slot) + within);
      if (err == 0) sha1_update(*static_cast<Sha1*>(buffer), tmp, n);
    } else {
      memset(out, 0, n);
      err = ops.read_at(pf.handle, out, n, slot_position(pf, slot) + within);
      if (err == kErrNotFound && mode == kIoReadLenient) err = 0;
    }
    if (err != 0) return err;
    if (!hashing) out += n;
    offset += n;
    length -= n;
  }
  return 0;
}

}  // namespace storage_detail

int migrate_part_file(FileStorage& st) {
  if (!st.multi_file) return 0;
  const bool use = storage_settings().use_partfile.load(std::memory_order_relaxed);
  StorageFileOps& ops = file_ops();
  for (FileEntry& e : st.files) {
    if (e.in_part_file && e.priority != kPrioritySkip) {
      // Wanted again: copy every chunk the part file holds into the file itself.
      if (e.size > 0 && fs_exists(part_file_path(st))) {
        HandleHold part;
        int err = part.take_part_file(st);
        if (err != 0) return err;
        const uint64_t end = e.offset + e.size;
        HandleHold file;
        for (uint64_t pos = e.offset; pos < end;) {
          const uint32_t chunk = uint32_t(pos / kPartChunk);
          const uint64_t chunk_end = std::min<uint64_t>(uint64_t(chunk + 1) * kPartChunk, end);
          const uint32_t n = uint32_t(chunk_end - pos);
          uint32_t slot = 0;
          if ((err = part_file_entry(st, chunk, &slot)) != 0) return err;
          if (slot != 0) {
            if (file.handle() == kInvalidFile && (err = file.take(st, e, kIoWrite)) != 0)
              return err;
            uint8_t* tmp = scratch();
            memset(tmp, 0, n);
            err = ops.read_at(st.part_file.handle, tmp, n,
                              slot_position(st.part_file, slot) + pos % kPartChunk);
            if (err == kErrNotFound) err = 0;  // a slot's tail not written yet
            if (err == 0) err = ops.write_at(file.handle(), tmp, n, pos - e.offset);
            if (err != 0) return err;
          }
          pos = chunk_end;
        }
      }
      e.in_part_file = false;
    } else if (!e.in_part_file && e.priority == kPrioritySkip && use) {
      HandleHold file;
      const int err = file.take(st, e, kIoRead);
      if (err == kErrFileNotFound || err == kErrPathNotFound) {
        e.in_part_file = true;
      } else if (err != 0) {
        return err;
      }
    }
  }
  const bool any = std::any_of(st.files.begin(), st.files.end(),
                               [](const FileEntry& f) { return f.in_part_file; });
  if (!any) {
    part_file_close(st.part_file);
    (void)delete_file(part_file_path(st));
  }
  return 0;
}

}  // namespace ke
