// Running one batch of disk jobs on the disk thread.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "disk_module.h"
#include "file_io.h"
#include "foundation/memory.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "storage/file_storage.h"
#include "storage/handle_cache.h"
#include "storage/housekeeping.h"

namespace ke::disk_detail {

namespace {

// Largest merged write. Longer runs of adjacent writes are written in runs of this size, so
// the merge buffer stays small and is allocated once.
constexpr uint64_t kMaxMergedBytes = 4 * 1024 * 1024;

bool is_io(const DiskJob* j) { return j->kind <= kJobRecheck; }

// Finished jobs per wake-up of the collecting thread within a batch: enough to send a burst
// of upload reads while the rest of a long batch still runs, few enough wake-ups per block.
constexpr uint32_t kJobsPerWake = 32;

void wake_collector(DiskModule& m) {
  m.completed_since_wake = 0;
  if (m.links.completed) m.links.completed();
}

// Hands a finished job to the collecting thread: take the list, link the job in front of
// it, put the list back. Only whole words are exchanged, so the consumer needs no lock.
void complete(DiskModule& m, DiskJob* job) {
  DiskJob* old = m.completed.exchange(nullptr, std::memory_order_acquire);
  job->next = old;
  DiskJob* raced = m.completed.exchange(job, std::memory_order_acq_rel);
  // The consumer only ever swaps in null, so nothing was put back in between.
  (void)raced;
  if (++m.completed_since_wake >= kJobsPerWake) wake_collector(m);
}

void run_one(DiskModule& m, DiskJob* j) {
  FileStorage& st = *j->storage;
  switch (j->kind) {
    case kJobRead:
      if (!j->buffer) {
        j->buffer = mem_alloc(size_t(j->header_room) + uint32_t(j->length) + 1);
        j->owns_buffer = true;
      }
      j->result = map_and_io(st, j->data(), j->offset, uint32_t(j->length), kIoRead);
      break;
    case kJobWrite:
      j->result = map_and_io(st, j->buffer, j->offset, uint32_t(j->length), kIoWrite);
      // Only bytes that reached the disk count towards its measured speed.
      if (j->result == 0) m.bytes_written.fetch_add(uint32_t(j->length));
      break;
    case kJobHash:
      j->result = map_and_io(st, j->buffer, j->offset, uint32_t(j->length), kIoHash);
      break;
    case kJobRecheck:
      j->result = storage_io(st, j->buffer, j->offset, uint32_t(j->length), kIoRecheck);
      break;
    case kJobMove:
      j->result = move_files(st, j->move_to);
      break;
    case kJobClose:
      close_files(st, j->length);
      j->result = 0;
      break;
    case kJobPreallocate:
      j->result = preallocate(st);
      break;
    case kJobMigrate:
      j->result = migrate_part_file(st);
      break;
    default:
      j->result = kErrInvalidParameter;
      break;
  }
}

// Writes jobs[i..end) as one write of their buffers laid end to end.
void run_merged(DiskModule& m, DiskJob* const* jobs, size_t count) {
  uint64_t total = 0;
  for (size_t k = 0; k < count; ++k) total += uint32_t(jobs[k]->length);
  if (m.merge_buffer.size() < total) m.merge_buffer.resize(size_t(total));
  uint8_t* p = m.merge_buffer.data();
  for (size_t k = 0; k < count; ++k) {
    memcpy(p, jobs[k]->buffer, uint32_t(jobs[k]->length));
    p += uint32_t(jobs[k]->length);
  }
  const int result =
      storage_io(*jobs[0]->storage, m.merge_buffer.data(), jobs[0]->offset, uint32_t(total), kIoWrite);
  if (result == 0) m.bytes_written.fetch_add(uint32_t(total));
  for (size_t k = 0; k < count; ++k) jobs[k]->result = result;
}

// Number of writes from jobs[i] on that continue each other in one storage.
size_t mergeable_run(const std::vector<DiskJob*>& jobs, size_t i) {
  const DiskJob* first = jobs[i];
  if (first->kind != kJobWrite || uses_compact(*first->storage)) return 1;
  size_t n = 1;
  uint64_t total = uint32_t(first->length);
  while (i + n < jobs.size()) {
    const DiskJob* prev = jobs[i + n - 1];
    const DiskJob* next = jobs[i + n];
    if (next->kind != kJobWrite || next->storage != first->storage ||
        next->offset != prev->offset + uint32_t(prev->length) ||
        total + uint32_t(next->length) > kMaxMergedBytes)
      break;
    total += uint32_t(next->length);
    ++n;
  }
  return n;
}

// Recheck jobs are pure reads into their own SHA-1 contexts, so a batch of them can hash on
// every core. The crew's threads and the disk thread take jobs from one shared index; the
// disk thread waits until the last one is done. Never destroyed, like the disk module.
class HashCrew {
 public:
  static HashCrew& get() {
    static HashCrew* crew = new HashCrew;
    return *crew;
  }

  // Runs every job of jobs (recheck jobs whose files are open and outside the part file).
  void run(DiskJob* const* jobs, size_t count) {
    {
      std::lock_guard<std::mutex> g(mu_);
      jobs_ = jobs;
      count_ = count;
      next_.store(0);
      busy_ = threads_.size();
      ++generation_;
    }
    start_.notify_all();
    work();
    std::unique_lock<std::mutex> g(mu_);
    done_.wait(g, [this] { return busy_ == 0; });
  }

  [[nodiscard]] size_t helpers() const { return threads_.size(); }

 private:
  HashCrew() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned n = cores > 1 ? std::min(cores - 1, 3u) : 0;
    for (unsigned i = 0; i < n; ++i) threads_.push_back(start_thread("hash", [this] { loop(); }));
  }

  void work() {
    for (size_t i; (i = next_.fetch_add(1)) < count_;) {
      DiskJob* j = jobs_[i];
      j->result = storage_io(*j->storage, j->buffer, j->offset, uint32_t(j->length), kIoRecheck);
    }
  }

  void loop() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> g(mu_);
        start_.wait(g, [&] { return generation_ != seen; });
        seen = generation_;
      }
      work();
      std::lock_guard<std::mutex> g(mu_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  DiskJob* const* jobs_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t busy_ = 0;
  uint64_t generation_ = 0;
};

// Opens the files a recheck job reads, on the disk thread, and holds them in the handle
// cache until the crew is done (m.crew_holds), so that helpers never open or close a file.
// False when the job must run on the disk thread alone: it touches the part file, an open
// fails (the job then reports that failure itself), or the holds would pass `budget`.
bool prepare_parallel(DiskModule& m, const DiskJob* j, size_t budget) {
  FileStorage& st = *j->storage;
  const uint64_t begin = j->offset;
  const uint64_t end = begin + uint32_t(j->length);
  const size_t before = m.crew_holds.size();
  bool ok = true;
  for (FileEntry& e : st.files) {
    if (e.offset + e.size <= begin || e.size == 0) continue;
    if (e.offset >= end) break;
    storage_detail::HandleHold hold;
    if (e.in_part_file || m.crew_holds.size() >= budget ||
        hold.try_take(st, e, kIoRecheck) != 0) {
      ok = false;
      break;
    }
    m.crew_holds.push_back(hold.detach());
  }
  if (!ok) {
    for (size_t k = before; k < m.crew_holds.size(); ++k)
      storage_detail::release_handle(*m.crew_holds[k]);
    m.crew_holds.resize(before);
  }
  return ok;
}

void release_crew_holds(DiskModule& m) {
  for (HandleLink* l : m.crew_holds) storage_detail::release_handle(*l);
  m.crew_holds.clear();
}

// Hashes the batch's recheck jobs in parallel where they allow it; sets done[i] for each job
// that ran. The files they hold open stay within half the handle cache's bound.
void hash_in_parallel(DiskModule& m, std::vector<DiskJob*>& jobs, size_t io_end,
                      std::vector<bool>& done) {
  done.assign(jobs.size(), false);
  HashCrew& crew = HashCrew::get();
  if (crew.helpers() == 0) return;
  const size_t budget = std::max<size_t>(1, handle_cache_bound() / 2);
  std::vector<DiskJob*> ready;
  for (size_t i = 0; i < io_end; ++i) {
    if (jobs[i]->kind == kJobRecheck && prepare_parallel(m, jobs[i], budget)) {
      ready.push_back(jobs[i]);
      done[i] = true;
    }
  }
  if (ready.size() >= 2) {
    crew.run(ready.data(), ready.size());
  } else {
    done.assign(jobs.size(), false);
  }
  release_crew_holds(m);
}

}  // namespace

uint32_t run_batch(DiskModule& m, DiskJob* list) {
  const uint64_t started = clock_tick_ms();
  std::vector<DiskJob*>& jobs = m.batch;
  jobs.clear();
  for (DiskJob* j = list; j; j = j->next) jobs.push_back(j);
  // I/O jobs first, grouped by storage and in offset order within one; the rest after them
  // in queue order.
  auto io_end = std::stable_partition(jobs.begin(), jobs.end(), is_io);
  std::stable_sort(jobs.begin(), io_end, [](const DiskJob* a, const DiskJob* b) {
    if (a->storage != b->storage) return std::less<>()(a->storage, b->storage);
    return a->offset < b->offset;
  });
  m.batch_size = uint32_t(jobs.size());

  std::vector<bool>& hashed = m.batch_hashed;
  hash_in_parallel(m, jobs, size_t(io_end - jobs.begin()), hashed);

  const bool coalesce = disk_settings().coalesce_writes.load(std::memory_order_relaxed);
  bool recheck = false;
  for (size_t i = 0; i < jobs.size();) {
    DiskJob* j = jobs[i];
    recheck |= j->kind == kJobRecheck;
    size_t n = 1;
    if (coalesce && i + 1 < jobs.size()) n = mergeable_run(jobs, i);
    if (n >= 2) {
      run_merged(m, &jobs[i], n);
    } else if (!hashed[i]) {
      run_one(m, j);
    }
    for (size_t k = 0; k < n; ++k) complete(m, jobs[i + k]);
    i += n;
  }
  jobs.clear();
  m.batch_size = 0;
  if (m.completed_since_wake > 0) wake_collector(m);

  if (recheck) return 0;  // checking runs without pauses
  const int sleep = disk_settings().sleep_ms.load(std::memory_order_relaxed);
  const uint64_t took = clock_tick_ms() - started;
  return sleep > 0 && uint64_t(sleep) > took ? uint32_t(uint64_t(sleep) - took) : 0;
}

}  // namespace ke::disk_detail
