// A unit of work for the disk thread.
//
// The submitter fills a job made by disk_job_new and hands it to disk_submit; from then on
// the job belongs to the disk module until its completion routine has run on the thread that
// calls disk_collect (the network thread), which then frees it.
#pragma once

#include <cstdint>
#include <string>

namespace ke {

struct FileStorage;

enum DiskJobKind : uint8_t {
  kJobRead = 0,         // map_and_io mode 0 into buffer (allocated when null)
  kJobWrite = 1,        // map_and_io mode 1; may be merged with adjacent writes
  kJobHash = 2,         // map_and_io mode 2 over a piece; buffer is a Sha1 context
  kJobRecheck = 3,      // storage_io mode 3 at the physical position; buffer is a Sha1
  kJobMove = 4,         // move the storage's files to move_to
  kJobClose = 5,        // close_files(length): a file index, -1 for all
  kJobPreallocate = 6,  // preallocate
  kJobMigrate = 7,      // migrate_part_file
};

struct DiskJob;
// Runs on the collecting thread with the job; must not free the job itself.
using DiskJobDone = void (*)(DiskJob* job);

struct DiskJob {
  uint8_t kind = 0;
  DiskJob* next = nullptr;
  FileStorage* storage = nullptr;  // its pending_jobs counts this job until completion
  uint64_t offset = 0;             // position in the torrent's range
  int32_t length = 0;              // bytes; a close job's file index (-1 = all files)
  // Data to write; buffer to read into; Sha1 context for the hash kinds. A read with a null
  // buffer gets one of header_room + length bytes (mem_alloc) and `owns_buffer` set; the
  // completion routine may take it by clearing `buffer`, else it is freed with the job.
  void* buffer = nullptr;
  bool owns_buffer = false;
  uint8_t header_room = 0;  // bytes a read allocates in front of the data
  int result = 0;           // 0 or the error code, set by the disk thread
  DiskJobDone on_done = nullptr;
  // The submitter's object; cleared by a submitter that goes away before completion, in
  // which case the completion routine only frees what the job owns.
  void* context = nullptr;
  void* extra = nullptr;  // per kind: partial piece of a write, upload request of a read
  uint32_t extra2 = 0;    // per kind: block index of a write, slot of a recheck hash
  // The partial piece record's generation when a write or hash was queued: a record that
  // was reset since then has moved on, and the completion leaves it alone.
  uint32_t generation = 0;
  std::u16string move_to;  // destination base path of a move

  // The read data (after header_room).
  [[nodiscard]] uint8_t* data() const { return static_cast<uint8_t*>(buffer) + header_room; }
};

}  // namespace ke
