// A file-call seam for storage tests: records the writes that reach the files and can fail
// opens or writes with a chosen error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/file_storage.h"

namespace ke::test {

class RecordingOps : public StorageFileOps {
 public:
  RecordingOps() { set_storage_file_ops(this); }
  ~RecordingOps() override { set_storage_file_ops(nullptr); }
  RecordingOps(const RecordingOps&) = delete;
  RecordingOps& operator=(const RecordingOps&) = delete;

  struct Write {
    uint64_t offset;
    size_t size;
  };
  std::vector<Write> writes;
  int fail_open = 0;   // error for every open, 0 = open normally
  int fail_write = 0;  // error for every write, 0 = write normally

  FileHandle open(std::u16string_view path, int mode) override {
    if (fail_open) return kInvalidFile;
    return StorageFileOps::open(path, mode);
  }
  int open_error() override { return fail_open ? fail_open : StorageFileOps::open_error(); }
  int write_at(FileHandle h, const void* buffer, size_t n, uint64_t offset) override {
    if (fail_write) return fail_write;
    writes.push_back({offset, n});
    return StorageFileOps::write_at(h, buffer, n, offset);
  }
};

}  // namespace ke::test
