// The cache of open data-file handles: a list in order of use under one lock, bounded by a
// share of the process's descriptor limit.
#include "storage/handle_cache.h"

#include <algorithm>
#include <mutex>

#include "file_io.h"
#include "foundation/files.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace ke {

namespace {

using storage_detail::file_ops;

// After closing every cached handle that is free, an open that still finds no descriptor
// waits this long in all (doubling from 1 ms) for sockets or other files to give one back.
constexpr uint32_t kMaxDescriptorWaitMs = 1000;

struct Cache {
  std::mutex lock;
  HandleLink order;  // sentinel: order.next the most recently used, order.prev the least
  size_t count = 0;
  size_t bound = 0;  // 0: not derived yet

  Cache() { order.next = order.prev = &order; }
};

Cache& cache() {
  static Cache* c = new Cache;  // used until the process ends, from any thread
  return *c;
}

size_t bound_locked(Cache& c) {
  if (c.bound == 0) c.bound = handle_cache_bound_for(fs_descriptor_limit());
  return c.bound;
}

void unlink_locked(Cache& c, HandleLink& link) {
  link.prev->next = link.next;
  link.next->prev = link.prev;
  link.prev = link.next = nullptr;
  --c.count;
}

void push_front_locked(Cache& c, HandleLink& link) {
  link.prev = &c.order;
  link.next = c.order.next;
  c.order.next->prev = &link;
  c.order.next = &link;
  ++c.count;
}

void insert_locked(Cache& c, FileStorage& st, int32_t index, HandleLink& link) {
  link.owner = &st;
  link.index = index;
  link.holds = 1;
  push_front_locked(c, link);
}

// The handle a link stands for (a file's or the part file's).
FileHandle& handle_of(HandleLink& link) {
  FileStorage& st = *link.owner;
  return link.index < 0 ? st.part_file.handle : st.files[size_t(link.index)].handle;
}

void close_locked(Cache& c, HandleLink& link) {
  FileHandle& h = handle_of(link);
  if (link.index >= 0) link.owner->files[size_t(link.index)].opened_for_write = false;
  unlink_locked(c, link);
  close_file(h);
  h = kInvalidFile;
}

// Closes up to `n` handles that nobody holds, least recently used first. Returns how many.
size_t evict_locked(Cache& c, size_t n) {
  size_t closed = 0;
  for (HandleLink* l = c.order.prev; l != &c.order && closed < n;) {
    HandleLink* before = l->prev;
    if (l->holds == 0) {
      close_locked(c, *l);
      ++closed;
    }
    l = before;
  }
  return closed;
}

// Makes room for one more handle under the bound.
void make_room_locked(Cache& c) {
  const size_t bound = bound_locked(c);
  if (c.count >= bound) (void)evict_locked(c, c.count - bound + 1);
}

// A handle the cache holds already, held once more; kInvalidFile when it has none that
// allows the access (a handle opened for reading only is closed when writing is asked).
FileHandle hold_cached_locked(Cache& c, HandleLink& link, FileHandle h, bool usable) {
  if (h == kInvalidFile || !link.linked()) return kInvalidFile;
  if (!usable) {
    if (link.holds == 0) close_locked(c, link);
    return kInvalidFile;
  }
  unlink_locked(c, link);  // to the front: most recently used
  push_front_locked(c, link);
  ++link.holds;
  return h;
}

// Closes a handle that no I/O holds and takes it out of the cache.
void close_held_nowhere(HandleLink& link, FileHandle& handle) {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  if (link.linked()) {
    close_locked(c, link);
  } else if (handle != kInvalidFile) {
    close_file(handle);
    handle = kInvalidFile;
  }
}

}  // namespace

size_t handle_cache_bound_for(uint64_t descriptor_limit) {
  return size_t(std::clamp<uint64_t>(descriptor_limit / 2, 4, 2048));
}

void handle_cache_set_bound(size_t bound) {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  c.bound = bound;
  if (c.count > bound_locked(c)) (void)evict_locked(c, c.count - c.bound);
}

size_t handle_cache_bound() {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return bound_locked(c);
}

size_t handle_cache_open_count() {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  return c.count;
}

int cached_open_mode(const FileEntry& entry) {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  if (entry.handle == kInvalidFile) return 0;
  return entry.opened_for_write ? 2 : 1;
}

namespace storage_detail {

FileHandle cache_open(std::u16string_view path, int open_mode, int* err, bool wait) {
  Cache& c = cache();
  StorageFileOps& ops = file_ops();
  {
    std::lock_guard<std::mutex> g(c.lock);
    make_room_locked(c);
  }
  for (uint32_t waited = 0, pause = 1;;) {
    const FileHandle h = ops.open(path, open_mode);
    if (h != kInvalidFile) {
      *err = 0;
      return h;
    }
    *err = ops.open_error();
    if (*err == 0) *err = kErrFileNotFound;
    if (*err != kErrTooManyOpenFiles) return kInvalidFile;
    // Out of descriptors: give back a quarter of the free cached ones (at least one) and
    // try again; with none left to give, wait a little for the rest of the process.
    size_t closed;
    {
      std::lock_guard<std::mutex> g(c.lock);
      closed = evict_locked(c, std::max<size_t>(1, c.count / 4));
    }
    if (closed > 0) continue;
    if (!wait || waited >= kMaxDescriptorWaitMs) return kInvalidFile;
    sleep_ms(pause);
    waited += pause;
    pause *= 2;
  }
}

void cache_insert(FileStorage& st, int32_t index, HandleLink& link) {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  insert_locked(c, st, index, link);
}

void release_handle(HandleLink& link) {
  Cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  if (link.holds > 0) --link.holds;
  // Handles opened while every cached one was held may have passed the bound.
  if (link.holds == 0 && c.count > bound_locked(c)) (void)evict_locked(c, c.count - c.bound);
}

HandleLink* HandleHold::detach() {
  HandleLink* l = link_;
  link_ = nullptr;
  handle_ = kInvalidFile;
  return l;
}

void HandleHold::release() {
  if (link_) release_handle(*link_);
  link_ = nullptr;
  handle_ = kInvalidFile;
}

int HandleHold::take(FileStorage& st, FileEntry& entry, IoMode mode) {
  return take(st, entry, mode, true);
}

int HandleHold::try_take(FileStorage& st, FileEntry& entry, IoMode mode) {
  return take(st, entry, mode, false);
}

int HandleHold::take(FileStorage& st, FileEntry& entry, IoMode mode, bool wait) {
  release();
  Cache& c = cache();
  const bool write = mode == kIoWrite;
  {
    std::lock_guard<std::mutex> g(c.lock);
    const FileHandle h =
        hold_cached_locked(c, entry.link, entry.handle, entry.opened_for_write || !write);
    if (h != kInvalidFile) {
      link_ = &entry.link;
      handle_ = h;
      return 0;
    }
    // A read-only handle that is held cannot be swapped for a writable one. Writes and reads
    // of one storage never run at the same time, so this does not happen.
    if (entry.handle != kInvalidFile) return kErrSharingViolation;
  }
  const std::u16string path = file_path(st, entry);
  const int open_mode = mode == kIoRecheck ? kModeReadSequential
                        : write            ? kModeReadWrite
                                           : kModeRead;
  int err = 0;
  FileHandle h = cache_open(path, open_mode, &err, wait);
  if (h == kInvalidFile && write && err != kErrTooManyOpenFiles) {
    // The folders of a new file may not exist yet: create them and try once more.
    (void)create_directories(path);
    h = cache_open(path, open_mode, &err, wait);
  }
  if (h == kInvalidFile) return err;
  if (write && !uses_compact(st)) {
    // Files are sparse by nature here, so diskio.sparse_files needs no call. Without compact
    // allocation the file takes its full size at once (no bytes are written).
    FsStat s;
    err = fs_fstat(h, &s);
    if (err == 0 && s.size != entry.size) err = file_ops().set_size(h, entry.size);
    if (err != 0) {
      close_file(h);
      return err;
    }
  }
  std::lock_guard<std::mutex> g(c.lock);
  if (entry.handle != kInvalidFile) {
    // Another reader opened it meanwhile: use that one.
    close_file(h);
    h = hold_cached_locked(c, entry.link, entry.handle, true);
  } else {
    entry.handle = h;
    entry.opened_for_write = write;
    insert_locked(c, st, int32_t(&entry - st.files.data()), entry.link);
  }
  link_ = &entry.link;
  handle_ = h;
  return 0;
}

int HandleHold::take_part_file(FileStorage& st) {
  release();
  Cache& c = cache();
  PartFile& pf = st.part_file;
  {
    std::lock_guard<std::mutex> g(c.lock);
    handle_ = hold_cached_locked(c, pf.link, pf.handle, true);
  }
  if (handle_ == kInvalidFile) {
    // Only the disk thread uses the part file, so nobody opens it meanwhile.
    const int err = part_file_open(st);
    if (err != 0) return err;
    handle_ = pf.handle;
  }
  link_ = &pf.link;
  return 0;
}

void close_entry(FileEntry& entry) {
  close_held_nowhere(entry.link, entry.handle);
  entry.opened_for_write = false;
}

void part_file_close(PartFile& pf) { close_held_nowhere(pf.link, pf.handle); }

}  // namespace storage_detail

}  // namespace ke
