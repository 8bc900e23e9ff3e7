// Queueing disk jobs, the disk thread's loop, completions and the once-a-second tick.
#include "storage/disk_thread.h"

#include <algorithm>

#include "disk_module.h"
#include "foundation/memory.h"
#include "platform/clock.h"
#include "storage/file_storage.h"

namespace ke {

using namespace disk_detail;

namespace {

constexpr uint64_t kMinWriteLimit = 1048576;    // 1 MiB
constexpr uint64_t kMaxWriteLimit = 20971520;   // 20 MiB
constexpr int kIdleTicks = 5;
constexpr int kAgeTicks = 30;
constexpr uint32_t kThrottleTicks = 20;
constexpr uint64_t kMinDiskRate = 20000;


// Takes what the next batch runs. Caller holds m.lock.
DiskJob* take_batch(DiskModule& m) {
  DiskJob* general = m.general.take();
  DiskJob* list = general;
  if (m.flush_requested && m.writes.head) {
    DiskJob* tail = m.writes.tail;
    list = m.writes.take();
    tail->next = general;
    m.queued_write_bytes = 0;
  }
  m.flush_requested = false;
  return list;
}

// Queues a job; true when the thread must be woken. Caller holds m.lock.
bool queue_job(DiskModule& m, DiskJob* job, uint64_t limit) {
  if (job->kind != kJobWrite) {
    m.general.push(job);
    if (job->kind == kJobMove || (job->kind == kJobClose && job->length == -1))
      m.flush_requested = true;
    return true;
  }
  m.idle_countdown = kIdleTicks;
  if (m.queued_write_bytes == 0) m.age_countdown = kAgeTicks;
  m.writes.push(job);
  m.queued_write_bytes += uint32_t(job->length);
  if (m.queued_write_bytes < limit) return false;
  // The queue is full. If the disk is still busy with the last batch it is falling behind:
  // cap downloads at its speed for a while.
  const uint64_t behind = limit > 4 * kMinWriteLimit ? limit / 2 : 2 * kMinWriteLimit;
  if (m.disk_busy.load() && m.queued_write_bytes >= behind) m.throttle_countdown = kThrottleTicks;
  m.flush_requested = true;
  return true;
}

uint32_t run_taken(DiskModule& m, DiskJob* list) {
  if (!list) return 0;
  const uint64_t started = clock_tick_ms();
  m.busy_since.store(started);
  m.disk_busy.store(true);
  const uint32_t pause = run_batch(m, list);
  m.disk_busy.store(false);
  m.busy_since.store(0);
  // The part of the batch before the last tick was counted by that tick.
  const uint64_t from = std::max(started, m.last_tick_ms.load());
  m.busy_ms.fetch_add(uint32_t(clock_tick_ms() - std::min(from, clock_tick_ms())));
  return pause;
}

void thread_main() {
  DiskModule& m = module();
  for (;;) {
    (void)m.wake.wait();
    if (m.stop.load()) return;
    DiskJob* list;
    {
      std::lock_guard<std::mutex> g(m.lock);
      list = take_batch(m);
    }
    const uint32_t pause = run_taken(m, list);
    if (pause > 0) (m.links.sleep_ms ? m.links.sleep_ms : sleep_ms)(pause);
  }
}

void free_job(DiskJob* job) {
  if (job->owns_buffer) mem_free(job->buffer);
  delete job;
}

}  // namespace

namespace disk_detail {
DiskModule& module() {
  // Never destroyed: the thread runs until the process ends, and a joinable std::thread
  // destroyed at exit would abort the process.
  static DiskModule* m = new DiskModule;
  return *m;
}
}  // namespace disk_detail

DiskSettings& disk_settings() {
  static DiskSettings s;
  return s;
}

void disk_set_links(const DiskLinks& links) { module().links = links; }

void disk_start() {
  DiskModule& m = module();
  if (m.thread.joinable()) return;
  m.stop = false;
  m.thread = start_thread("disk", thread_main);
}

void disk_stop() {
  DiskModule& m = module();
  if (!m.thread.joinable()) return;
  m.stop = true;
  m.wake.set();
  m.thread.join();
  m.stop = false;
}

DiskJob* disk_job_new(uint8_t kind, FileStorage* storage, DiskJobDone on_done, void* context) {
  auto* job = new DiskJob;
  job->kind = kind;
  job->storage = storage;
  job->on_done = on_done;
  job->context = context;
  if (storage) storage->pending_jobs.fetch_add(1);
  return job;
}

uint64_t disk_write_limit() {
  const int kib = disk_settings().write_queue_size.load(std::memory_order_relaxed);
  if (kib != -1) return uint64_t(std::max(kib, 0)) * 1024;
  const DiskLinks& links = module().links;
  const uint64_t rate = links.download_rate ? links.download_rate() : 0;
  return std::clamp<uint64_t>(rate * 10, kMinWriteLimit, kMaxWriteLimit);
}

void disk_flush() {
  DiskModule& m = module();
  {
    std::lock_guard<std::mutex> g(m.lock);
    if (!m.writes.head || m.flush_requested) return;
    m.flush_requested = true;
  }
  m.wake.set();
}

void disk_submit(DiskJob* job) {
  DiskModule& m = module();
  const uint64_t limit = job->kind == kJobWrite ? disk_write_limit() : 0;
  {
    std::lock_guard<std::mutex> g(m.lock);
    if (!queue_job(m, job, limit)) return;  // a write held back: the thread stays asleep
  }
  m.wake.set();
}

int disk_collect() {
  DiskJob* job = module().completed.exchange(nullptr, std::memory_order_acq_rel);
  int n = 0;
  while (job) {
    DiskJob* next = job->next;
    if (job->storage) job->storage->pending_jobs.fetch_sub(1);
    if (job->on_done) job->on_done(job);
    free_job(job);
    job = next;
    ++n;
  }
  return n;
}

uint64_t disk_speed_estimate(uint64_t old, uint32_t bytes, uint32_t busy_ms) {
  // Bytes per second of the time the disk was at work: what it can take, not what it was
  // given. Busy time below a millisecond counts as one.
  const uint64_t speed = uint64_t(bytes) * 1000 / std::max<uint32_t>(busy_ms, 1);
  return std::max(old == 0 ? speed : old / 2 + speed / 2, kMinDiskRate);
}

void disk_tick(bool force) {
  DiskModule& m = module();
  const uint32_t taken = m.bytes_written.exchange(0);
  const uint64_t t = clock_tick_ms();
  uint32_t busy_ms = m.busy_ms.exchange(0);
  const uint64_t since = m.busy_since.load();
  if (since != 0) busy_ms += uint32_t(t - std::min(t, std::max(since, m.last_tick_ms.load())));
  m.last_tick_ms.store(t);
  const bool busy = m.disk_busy.load();
  // A submitter on another thread may start the throttle at any moment.
  std::lock_guard<std::mutex> g(m.lock);
  if (busy) {
    m.disk_rate_estimate = disk_speed_estimate(m.disk_rate_estimate, taken, busy_ms);
  } else if (m.throttle_countdown > 0) {
    --m.throttle_countdown;
  }
  if (!m.writes.head) return;
  --m.idle_countdown;
  --m.age_countdown;
  if (m.idle_countdown < 0 || m.age_countdown < 0 || force) {
    m.flush_requested = true;
    m.wake.set();
  }
}

uint64_t disk_rate_cap(uint64_t limit) {
  DiskModule& m = module();
  std::lock_guard<std::mutex> g(m.lock);
  if (m.throttle_countdown == 0) return limit;
  if (limit == 0 || limit > m.disk_rate_estimate) return m.disk_rate_estimate;
  return limit;
}

DiskState disk_state() {
  DiskModule& m = module();
  DiskState s;
  std::lock_guard<std::mutex> g(m.lock);
  s.queued_write_bytes = m.queued_write_bytes;
  s.queued_writes = m.writes.count;
  s.queued_general = m.general.count;
  s.flush_requested = m.flush_requested;
  s.idle_countdown = m.idle_countdown;
  s.age_countdown = m.age_countdown;
  s.throttle_countdown = m.throttle_countdown;
  s.disk_rate_estimate = m.disk_rate_estimate;
  s.disk_busy = m.disk_busy.load();
  return s;
}

uint32_t disk_run_once() {
  DiskModule& m = module();
  DiskJob* list;
  {
    std::lock_guard<std::mutex> g(m.lock);
    (void)m.wake.wait(0);  // as a wake-up would take the event
    list = take_batch(m);
  }
  return run_taken(m, list);
}

void disk_set_busy_for_test(bool busy) { module().disk_busy.store(busy); }

void disk_reset_for_test() {
  DiskModule& m = module();
  DiskJob* lists[3];
  {
    std::lock_guard<std::mutex> g(m.lock);
    lists[0] = m.writes.take();
    lists[1] = m.general.take();
    m.queued_write_bytes = 0;
    m.flush_requested = false;
    m.idle_countdown = m.age_countdown = 0;
    m.disk_rate_estimate = 0;
    m.throttle_countdown = 0;
    (void)m.wake.wait(0);
  }
  lists[2] = m.completed.exchange(nullptr);
  for (DiskJob* j : lists) {
    while (j) {
      DiskJob* next = j->next;
      if (j->storage) j->storage->pending_jobs.fetch_sub(1);
      free_job(j);
      j = next;
    }
  }
  m.bytes_written = 0;
  m.busy_ms = 0;
  m.completed_since_wake = 0;
  m.busy_since = 0;
  m.last_tick_ms = 0;
  m.disk_busy = false;
  m.links = DiskLinks{};
}

}  // namespace ke
