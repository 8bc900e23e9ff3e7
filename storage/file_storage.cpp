// Building the file layout, paths, cached handles and spans across files.
#include "storage/file_storage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "file_io.h"
#include "foundation/files.h"
#include "foundation/sha1.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "storage/disk_thread.h"
#include "storage/housekeeping.h"

namespace ke {

using namespace storage_detail;

namespace {

StorageFileOps g_default_ops;
StorageFileOps* g_ops = &g_default_ops;

// A file's complete flag is set by the network thread (mark_complete_files) while the disk
// thread may be reading it to bring the suffix into line, and cleared by the disk thread in
// compact allocation; every access that may meet the other thread goes through these.
bool load_complete(const FileEntry& e) {
  return std::atomic_ref<bool>(const_cast<bool&>(e.complete)).load(std::memory_order_relaxed);
}
void store_complete(FileEntry& e, bool complete) {
  std::atomic_ref<bool>(e.complete).store(complete, std::memory_order_relaxed);
}

// Size of the file at path, or -1 when there is no such regular file.
int64_t disk_size(std::u16string_view path) {
  FsStat s;
  if (fs_stat(path, &s) != 0 || s.is_dir) return -1;
  return int64_t(s.size);
}

}  // namespace

// ---- the file-call seam ----

FileHandle StorageFileOps::open(std::u16string_view path, int mode) { return open_file(path, mode); }
int StorageFileOps::open_error() { return open_file_error(); }
int StorageFileOps::read_at(FileHandle h, void* buffer, size_t n, uint64_t offset) {
  return file_read_at(h, buffer, n, offset);
}
int StorageFileOps::write_at(FileHandle h, const void* buffer, size_t n, uint64_t offset) {
  return file_write_at(h, buffer, n, offset);
}
int StorageFileOps::set_size(FileHandle h, uint64_t size) { return file_set_size(h, size); }

void set_storage_file_ops(StorageFileOps* ops) { g_ops = ops ? ops : &g_default_ops; }

StorageSettings& storage_settings() {
  static StorageSettings s;
  return s;
}

namespace storage_detail {

StorageFileOps& file_ops() { return *g_ops; }

uint8_t* scratch() {
  thread_local std::unique_ptr<uint8_t[]> buf;
  if (!buf) buf.reset(new uint8_t[kScratchSize]);
  return buf.get();
}

}  // namespace storage_detail

// ---- building ----

FileStorage::FileStorage() {
  // No room reserved for files: most torrents hold one, and a thousand stopped torrents
  // would carry 1.5 KiB each for nothing.
  part_file.owner = this;
}

FileStorage::~FileStorage() {
  for (FileEntry& e : files) close_entry(e);
  part_file_close(part_file);
}

void add_file(FileStorage& st, std::u16string_view path, uint64_t size) {
  FileEntry& e = st.files.emplace_back();
  e.offset = st.total_size;
  e.size = size;
  e.path.assign(path);
  e.has_suffix = st.append_incomplete;
  st.total_size += size;
}

void set_directory_name(FileStorage& st, std::u16string_view name) {
  st.multi_file = true;
  st.name.assign(name);
}

void set_single_name(FileStorage& st) {
  st.multi_file = false;
  st.name = st.files.empty() ? std::u16string() : st.files[0].path;
}

void set_piece_length(FileStorage& st, uint32_t piece_length) {
  st.piece_length = piece_length;
  st.num_pieces =
      piece_length ? uint32_t((st.total_size + piece_length - 1) / piece_length) : 0;
}

void set_save_path(FileStorage& st, std::u16string_view path) {
  if (st.multi_file && st.base_path.empty()) {
    // A folder that carries the torrent's name is its own folder. Compared exactly: file
    // names here are case-sensitive, so "many" is not the folder of a torrent named "Many".
    bool here = file_name_of(path) == st.name;
    if (!here) {
      // Are the files already directly in path? Each file found adds 4 when its size
      // matches and 1 otherwise; a score of 0 from a start of -4 decides.
      int score = -4;
      for (const FileEntry& e : st.files) {
        std::u16string p = join_path(path, e.path);
        int64_t size = disk_size(p);
        if (size < 0) size = disk_size(p + kIncompleteSuffix);
        if (size >= 0) score += uint64_t(size) == e.size ? 4 : 1;
        if (score >= 0) break;
      }
      here = score >= 0;
    }
    st.base_path = here ? std::u16string(path) : join_path(path, st.name);
    return;
  }
  st.base_path.assign(path);
}

void set_file_path(FileStorage& st, std::u16string_view full_path) {
  if (st.multi_file) {
    st.base_path.assign(full_path);
    return;
  }
  const size_t slash = full_path.rfind(u'/');
  std::u16string_view file = full_path;
  if (slash == full_path.npos) {
    st.base_path.clear();
  } else {
    st.base_path.assign(full_path.substr(0, slash == 0 ? 1 : slash));
    file = full_path.substr(slash + 1);
  }
  st.name.assign(file);
  if (!st.files.empty()) st.files[0].path.assign(file);
}

std::u16string file_path(const FileStorage& st, const FileEntry& entry) {
  std::u16string p = join_path(st.base_path, entry.path);
  if (entry.has_suffix) p += kIncompleteSuffix;
  return p;
}

std::u16string part_file_path(const FileStorage& st) {
  char buf[48];
  const int n = snprintf(buf, sizeof buf, "~KestrunePartFile_%llX.dat",
                         static_cast<unsigned long long>(st.total_size));
  return join_path(st.base_path, std::u16string(buf, buf + n));
}

uint32_t piece_size(const FileStorage& st, uint32_t piece) {
  if (st.num_pieces == 0) return 0;
  if (piece + 1 < st.num_pieces) return st.piece_length;
  return uint32_t(st.total_size - uint64_t(st.num_pieces - 1) * st.piece_length);
}

void set_file_priority(FileStorage& st, size_t file_index, int level) {
  if (file_index >= st.files.size()) return;
  st.files[file_index].priority = uint8_t(std::clamp(level, 0, 3) * 4);
}

// ---- spans across files ----

int storage_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length, IoMode mode) {
  StorageFileOps& ops = file_ops();
  // From the first file whose end reaches the span's start: a file that ends there is passed
  // by, but an empty file that lies there is one a write creates.
  auto it = std::lower_bound(st.files.begin(), st.files.end(), offset,
                             [](const FileEntry& e, uint64_t o) { return e.offset + e.size < o; });
  auto* out = static_cast<uint8_t*>(buffer);
  const bool hashing = mode == kIoHash || mode == kIoRecheck;
  const bool write = mode == kIoWrite;
  const IoMode open_mode = mode == kIoReadLenient ? kIoRead : mode;
  uint32_t left = length;
  for (; it != st.files.end(); ++it) {
    FileEntry& e = *it;
    // Past the span's end only the empty files lying right there are left, for a write.
    if (left == 0 && (!write || e.size != 0)) break;
    const uint64_t pos = offset - e.offset;
    const uint32_t chunk = uint32_t(std::min<uint64_t>(left, e.size - pos));
    HandleHold hold;
    int err = 0;
    if (chunk == 0) {
      if (write && e.size == 0 && !e.in_part_file) err = hold.take(st, e, kIoWrite);
    } else if (e.in_part_file) {
      err = part_file_io(st, hashing ? buffer : out, offset, chunk, mode);
    } else if ((err = hold.take(st, e, open_mode)) != 0) {
      if (mode == kIoReadLenient) memset(out, 0, chunk);  // it goes on past a missing file
    } else if (write) {
      err = ops.write_at(hold.handle(), out, chunk, pos);
    } else if (hashing) {
      uint8_t* tmp = scratch();
      for (uint32_t done = 0; done < chunk && err == 0;) {
        const uint32_t n = std::min(chunk - done, kScratchSize);
        err = ops.read_at(hold.handle(), tmp, n, pos + done);
        if (err == 0) sha1_update(*static_cast<Sha1*>(buffer), tmp, n);
        done += n;
      }
    } else {
      memset(out, 0, chunk);
      err = ops.read_at(hold.handle(), out, chunk, pos);
    }
    if (err != 0) {
      // A move copies whatever a slot holds: data not written yet reads as zeros.
      const bool missing = err == kErrNotFound || err == kErrFileNotFound || err == kErrPathNotFound;
      if (mode != kIoReadLenient || !missing) return err;
    }
    if (!hashing) out += chunk;
    offset += chunk;
    left -= chunk;
  }
  return left == 0 ? 0 : kErrInvalidParameter;
}

// ---- handles and suffixes ----

namespace {
bool pieces_at_home(const FileStorage& st, const FileEntry& e);
}  // namespace

int apply_suffix(FileStorage& st, size_t file_index) {
  FileEntry& e = st.files[file_index];
  bool complete = load_complete(e);
  if (complete && !pieces_at_home(st, e)) {
    // Verified, but part of it still holds other pieces' slots: not the file's data yet.
    store_complete(e, false);
    complete = false;
  }
  const bool want = st.append_incomplete && !complete;
  if (e.has_suffix == want || st.keep_names) return 0;
  const int err =
      move_one(e.path, st.base_path, st.base_path, want ? kMoveNewSuffixed : kMoveOldSuffixed);
  if (err == 0) e.has_suffix = want;
  return err;
}

void close_files(FileStorage& st, int index) {
  if (index >= 0) {
    if (size_t(index) >= st.files.size()) return;
    close_entry(st.files[size_t(index)]);
    (void)apply_suffix(st, size_t(index));
    return;
  }
  for (FileEntry& e : st.files) close_entry(e);
  part_file_close(st.part_file);
  for (size_t i = 0; i < st.files.size(); ++i) (void)apply_suffix(st, i);
}

int preallocate(FileStorage& st) {
  for (FileEntry& e : st.files) {
    if (e.priority == kPrioritySkip) continue;
    HandleHold hold;
    const int err = hold.take(st, e, kIoWrite);
    if (err != 0) return err;
    hold.release();
    close_entry(e);
  }
  return 0;
}

// ---- checks ----

namespace {

// Pieces whose own region covers bytes of the entry: [first, last], none when empty.
bool covering_pieces(const FileStorage& st, const FileEntry& e, uint32_t* first, uint32_t* last) {
  if (e.size == 0 || st.piece_length == 0) return false;
  *first = uint32_t(e.offset / st.piece_length);
  *last = uint32_t((e.offset + e.size - 1) / st.piece_length);
  return true;
}

bool pieces_verified(const FileStorage& st, const FileEntry& e, const uint8_t* have) {
  uint32_t first, last;
  if (!covering_pieces(st, e, &first, &last)) return true;
  for (uint32_t p = first; p <= last; ++p)
    if (!have_bit(have, p)) return false;
  return true;
}

// Compact allocation: every piece of the file lies in its own slot. The maps change on the
// disk thread while jobs run, so the network thread asks only while the storage is idle.
bool pieces_at_home(const FileStorage& st, const FileEntry& e) {
  uint32_t first, last;
  if (!uses_compact(st) || !covering_pieces(st, e, &first, &last)) return true;
  for (uint32_t p = first; p <= last; ++p)
    if (st.piece_to_slot[p] != p) return false;
  return true;
}

}  // namespace

bool check_files(FileStorage& st, const uint8_t* have) {
  const bool compact = uses_compact(st);
  bool ok = true;
  for (size_t i = 0; i < st.files.size(); ++i) {
    FileEntry& e = st.files[i];
    // Bytes of this file that verified data reaches into.
    uint64_t required = 0;
    uint32_t first, last;
    if (covering_pieces(st, e, &first, &last)) {
      for (uint32_t s = last + 1; s-- > first;) {
        const uint32_t p = compact ? st.slot_to_piece[s] : s;
        if (p == kNoSlot || !have_bit(have, p)) continue;
        // The data ends where the piece held ends: a short last piece fills only the start
        // of a full-size slot, and may end before this file begins.
        const uint64_t end = uint64_t(s) * st.piece_length + piece_size(st, p);
        if (end > e.offset) required = std::min(end - e.offset, e.size);
        break;
      }
    }
    e.complete = pieces_verified(st, e, have) && pieces_at_home(st, e);
    if (e.in_part_file) {
      if (required != 0 && !fs_exists(part_file_path(st))) ok = false;
      continue;
    }
    const std::u16string plain = join_path(st.base_path, e.path);
    int64_t size = disk_size(plain);
    bool suffixed = false;
    if (size < 0 && (size = disk_size(plain + kIncompleteSuffix)) >= 0) suffixed = true;
    if (size < 0) {
      e.has_suffix = st.append_incomplete;
      if (required != 0) ok = false;
      continue;
    }
    e.has_suffix = suffixed;
    if (uint64_t(size) < required) {
      ok = false;
      continue;
    }
    (void)apply_suffix(st, i);
  }
  return ok;
}

bool any_file_present(const FileStorage& st) {
  for (const FileEntry& e : st.files) {
    const std::u16string plain = join_path(st.base_path, e.path);
    if (fs_exists(plain) || fs_exists(plain + kIncompleteSuffix)) return true;
  }
  return false;
}

void mark_complete_files(FileStorage& st, const uint8_t* have) {
  // The disk thread is running this storage's jobs: its handles, suffixes and slot maps are
  // not ours to read. Whether a compact file lies at home is settled by the close job.
  for (size_t i = 0; i < st.files.size(); ++i) {
    FileEntry& e = st.files[i];
    if (load_complete(e) || !pieces_verified(st, e, have)) continue;
    store_complete(e, true);
    // Release the handle and drop the suffix on the disk thread.
    DiskJob* job = disk_job_new(kJobClose, &st, nullptr, nullptr);
    job->length = int32_t(i);
    disk_submit(job);
  }
}

}  // namespace ke
