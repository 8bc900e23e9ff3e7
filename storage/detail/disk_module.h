// The disk module's shared state, between the queueing side (disk_thread.cpp) and the batch
// runner (disk_batch.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "storage/disk_thread.h"
#include "storage/file_storage.h"

namespace ke::disk_detail {

struct JobQueue {
  DiskJob* head = nullptr;
  DiskJob* tail = nullptr;
  uint32_t count = 0;

  void push(DiskJob* job) {
    job->next = nullptr;
    if (tail) tail->next = job; else head = job;
    tail = job;
    ++count;
  }
  DiskJob* take() {
    DiskJob* h = head;
    head = tail = nullptr;
    count = 0;
    return h;
  }
};

struct DiskModule {
  // Guarded by lock.
  std::mutex lock;
  JobQueue writes;
  JobQueue general;
  uint64_t queued_write_bytes = 0;
  bool flush_requested = false;
  int idle_countdown = 0;
  int age_countdown = 0;
  uint32_t throttle_countdown = 0;  // started by submitters, counted down by the tick
  uint64_t disk_rate_estimate = 0;
  AutoResetEvent wake;
  std::atomic<bool> stop{false};

  std::atomic<bool> disk_busy{false};        // written by the disk thread only
  std::atomic<uint32_t> bytes_written{0};    // added by the disk thread, taken by the tick
  std::atomic<uint32_t> busy_ms{0};          // time spent in batches since the last tick
  std::atomic<uint64_t> busy_since{0};       // tick count at the running batch's start, 0 idle
  std::atomic<uint64_t> last_tick_ms{0};     // when disk_tick last took busy_ms
  std::atomic<DiskJob*> completed{nullptr};  // one producer, one consumer, whole-word swaps

  // Disk thread only.
  std::vector<DiskJob*> batch;
  std::vector<uint8_t> merge_buffer;
  std::vector<bool> batch_hashed;  // jobs of `batch` already run by the hash crew
  std::vector<HandleLink*> crew_holds;  // files held open for the hash crew's jobs
  uint32_t batch_size = 0;
  uint32_t completed_since_wake = 0;  // jobs finished since the collector was last woken

  DiskLinks links;
  std::thread thread;
};

[[nodiscard]] DiskModule& module();

// Runs a batch (a list linked through next) and returns the pause it asks for in ms.
uint32_t run_batch(DiskModule& m, DiskJob* list);

}  // namespace ke::disk_detail
