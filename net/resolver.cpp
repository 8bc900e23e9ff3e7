/*
 * Runs name lookups on one background thread. resolve() answers a forward lookup from a cache of
 * recent results or queues a request. The thread takes requests one at a time, looks each up
 * outside the lock and moves it to a finished list. resolver_deliver() then hands the finished
 * requests to their completions on its caller's thread. The queues, the cache and the wake-up flag
 * all live in one Resolver instance under one mutex. Cancelling only clears a request's
 * completion, so a cancelled request is still freed wherever it sits: skipped at the queue head or
 * delivered as a no-op.
 */
#include "net/resolver.h"

#include <condition_variable>
#include <cstring>
#include <forward_list>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/random.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/resolve.h"
#include "platform/thread.h"

namespace ke {
namespace {

struct ResolveRequest {
  ResolveRequest* next = nullptr;
  void* context = nullptr;
  uint32_t arg = 0;
  ResolveCompletion completion = nullptr;  // cleared when cancelled
  std::string host;  // the name to look up; for a reverse lookup, the name found
  uint32_t rflags = 0;
  uint32_t address = 0;  // reverse lookups
  int error = 0;
  uint32_t result = 0;  // the chosen address of a forward lookup
};

struct CacheEntry {
  int64_t time = 0;  // clock_unix_seconds() of the lookup
  std::string host;
  uint32_t addresses[kResolveMaxAddresses] = {};
  int count = 0;
  uint32_t failing = 0;  // bit i: addresses[i] failed to connect
};

// Picks one of the addresses not marked failing; when all are marked, forgets the marks.
// Caller holds the lock (or owns the entry alone).
template <class Random>
uint32_t choose_address(CacheEntry& e, Random&& random) {
  // An empty entry gives 0, the same value a failed lookup reports.
  if (e.count == 0) return 0;
  // count is at most kResolveMaxAddresses (8), so the mask fits: count 3 gives 0b111.
  uint32_t all = (1u << e.count) - 1;
  if ((e.failing & all) == all) e.failing = 0;
  int usable = 0;
  for (int i = 0; i < e.count; ++i) usable += !(e.failing >> i & 1);
  // usable is at least 1 here because an all-failing mask was cleared. With 4 addresses and bit 1
  // failing, usable is 3, and pick 2 skips indices 0, 1 and 2 and returns addresses[3].
  int pick = int(random() % uint32_t(usable));
  for (int i = 0; i < e.count; ++i) {
    if (e.failing >> i & 1) continue;
    if (pick-- == 0) return e.addresses[i];
  }
  return 0;  // not reached
}

void free_list(ResolveRequest* r) {
  while (r) delete std::exchange(r, r->next);
}

class PlatformResolver final : public SystemResolver {
 public:
  int lookup_name(const char* host, uint32_t* addresses, int max, int* count) override {
    return platform_lookup_ipv4(host, addresses, max, count);
  }
  int lookup_address(uint32_t address, std::string* name) override {
    return platform_reverse_ipv4(address, name);
  }
};

// Everything the resolver thread shares with its callers, under `lock`.
struct Resolver {
  std::mutex lock;
  std::condition_variable wake;
  bool signalled = false;  // the auto-reset wake-up event
  bool stopping = false;
  ResolveRequest* pending_head = nullptr;
  ResolveRequest* pending_tail = nullptr;
  ResolveRequest* in_progress = nullptr;
  ResolveRequest* finished = nullptr;    // newest first
  ResolveRequest* delivering = nullptr;  // taken by resolver_deliver, not yet called
  std::forward_list<CacheEntry> cache;   // newest first
  SystemResolver* system = nullptr;
  std::thread thread;
  bool running = false;
  // The thread's own generator: the process one is not meant for concurrent use.
  Mt19937 random;
};

Resolver& r() {
  static Resolver* instance = new Resolver;  // never destroyed: the thread may outlive main
  return *instance;
}

// Each pass of the inner loop first publishes the previous request and cache entry under the lock,
// then takes the next one. This means one lock acquisition per lookup, and every result is on the
// finished list before stopping is checked.
void thread_main() {
  Resolver& s = r();
  ResolveRequest* done = nullptr;
  CacheEntry made;
  bool have_entry = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(s.lock);
      // signalled is cleared on wake like an auto-reset event. A request queued while the thread
      // is busy sets it again, which costs at most one empty pass later.
      s.wake.wait(hold, [&] { return s.signalled || s.stopping; });
      s.signalled = false;
    }
    for (;;) {
      ResolveRequest* req = nullptr;
      {
        std::lock_guard<std::mutex> hold(s.lock);
        if (done) {
          done->next = s.finished;
          s.finished = done;
          done = nullptr;
        }
        // Cleared before the next request is taken, so resolver_cancel reaches only the request
        // actually being looked up.
        s.in_progress = nullptr;
        if (have_entry) {
          s.cache.push_front(std::move(made));
          have_entry = false;
        }
        if (s.stopping) return;
        // Cancelled requests at the head are freed without a lookup; cancelled ones further back
        // are freed when they reach the head.
        while (s.pending_head && !s.pending_head->completion) {
          delete std::exchange(s.pending_head, s.pending_head->next);  // cancelled
        }
        req = s.pending_head;
        if (!req) {
          s.pending_tail = nullptr;
          break;
        }
        s.pending_head = req->next;
        if (!s.pending_head) s.pending_tail = nullptr;
        req->next = nullptr;
        s.in_progress = req;
      }
      // The lookup itself runs outside the lock. resolver_cancel may clear req->completion
      // meanwhile; the fields written here are not touched by anyone else.
      if (req->rflags & kResolveReverse) {
        std::string name;
        req->error = s.system->lookup_address(req->address, &name);
        req->host = req->error ? std::string() : std::move(name);
        req->result = 0;
      } else {
        // made is reused for each lookup. It reaches the cache only on success without
        // kResolveNoCache; otherwise the next reset overwrites it.
        made = CacheEntry{};
        req->error = s.system->lookup_name(req->host.c_str(), made.addresses,
                                           kResolveMaxAddresses, &made.count);
        if (req->error == 0) {
          made.time = clock_unix_seconds();
          made.host = req->host;
          // A fresh entry has no failing marks, so any of its addresses may be chosen.
          req->result = choose_address(made, [&] { return mt_next(s.random); });
          have_entry = !(req->rflags & kResolveNoCache);
        }
      }
      done = req;
    }
  }
}

void enqueue(ResolveRequest* req) {
  Resolver& s = r();
  std::lock_guard<std::mutex> hold(s.lock);
  // kResolveTail appends. Otherwise the request goes ahead of everything queued and becomes the
  // tail only when the queue was empty.
  if (req->rflags & kResolveTail) {
    if (s.pending_tail) {
      s.pending_tail->next = req;
    } else {
      s.pending_head = req;
    }
    s.pending_tail = req;
  } else {
    req->next = s.pending_head;
    s.pending_head = req;
    if (!s.pending_tail) s.pending_tail = req;
  }
  s.signalled = true;
  s.wake.notify_one();
}

}  // namespace

SystemResolver& platform_system_resolver() {
  static PlatformResolver platform;
  return platform;
}

int resolver_init(SystemResolver* system) {
  Resolver& s = r();
  // A second init while running is refused and leaves the running thread and its system lookup
  // unchanged.
  if (s.running) return kErrAlreadyExists;
  uint32_t seed[2] = {random_u32(), random_u32()};
  mt_seed_by_array(s.random, seed, 2);
  s.system = system ? system : &platform_system_resolver();
  s.stopping = false;
  s.running = true;
  s.thread = start_thread("resolver", thread_main);
  return 0;
}

void resolver_shutdown() {
  Resolver& s = r();
  if (s.running) {
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.stopping = true;
      s.wake.notify_one();
    }
    s.thread.join();
    s.running = false;
  }
  // The cleanup also runs when the thread never started, so requests queued without a thread are
  // freed too.
  std::lock_guard<std::mutex> hold(s.lock);
  free_list(s.pending_head);
  free_list(s.finished);
  free_list(s.delivering);
  // When the thread returns, its last request is already on the finished list and in_progress is
  // null, so nothing is lost by only clearing the pointer.
  s.pending_head = s.pending_tail = s.finished = s.delivering = s.in_progress = nullptr;
  s.cache.clear();
  s.signalled = s.stopping = false;
}

void resolve(const char* name, uint32_t rflags, void* context, uint32_t arg,
             ResolveCompletion completion) {
  Resolver& s = r();
  if (!(rflags & kResolveReverse)) {
    uint32_t address = 0;
    bool hit = false;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      // Expired entries are erased only while a forward lookup searches; an entry exactly 3600 s
      // old still counts.
      int64_t now = clock_unix_seconds();
      for (auto prev = s.cache.before_begin(), it = s.cache.begin(); it != s.cache.end();) {
        if (now - it->time > kResolveCacheSeconds) {
          it = s.cache.erase_after(prev);
          continue;
        }
        if (it->host == name) {
          // A hit runs on the caller's thread, so it draws from the process generator instead of
          // the resolver thread's own.
          address = choose_address(*it, [] { return random_u32(); });
          hit = true;
          break;
        }
        prev = it++;
      }
    }
    if (hit) {
      // The lock is already released, so the completion may call resolve or resolver_cancel
      // itself.
      if (completion) completion(context, arg, 0, name, address);
      return;
    }
  }
  auto* req = new ResolveRequest;
  req->context = context;
  req->arg = arg;
  req->completion = completion;
  req->rflags = rflags;
  if (rflags & kResolveReverse) {
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    // Bytes {1, 2, 3, 4} pack to 0x01020304.
    req->address = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  } else {
    req->host = name;
  }
  enqueue(req);
}

void resolve_address(uint32_t address, uint32_t rflags, void* context, uint32_t arg,
                     ResolveCompletion completion) {
  const uint8_t bytes[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                            uint8_t(address)};
  resolve(reinterpret_cast<const char*>(bytes), rflags | kResolveReverse, context, arg,
          completion);
}

void resolver_deliver() {
  Resolver& s = r();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // With nothing finished, the delivering list is left untouched.
    if (!s.finished) return;
    // Keep the batch where resolver_cancel can reach it: a completion may cancel another
    // requester whose result is still waiting in this batch.
    ResolveRequest** tail = &s.delivering;
    while (*tail) tail = &(*tail)->next;
    *tail = std::exchange(s.finished, nullptr);
  }
  // One request is taken per lock acquisition, and its completion is read under the lock. A cancel
  // made by an earlier completion in the same batch is therefore seen before the later request is
  // delivered.
  for (;;) {
    ResolveRequest* req;
    ResolveCompletion completion;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      req = s.delivering;
      if (!req) return;
      s.delivering = req->next;
      completion = req->completion;
    }
    // A null completion means cancelled or never given; the request is freed all the same.
    if (completion) {
      completion(req->context, req->arg, req->error, req->host.c_str(),
                 req->error ? 0 : req->result);
    }
    delete req;
  }
}

void resolver_cancel(void* context) {
  Resolver& s = r();
  std::lock_guard<std::mutex> hold(s.lock);
  // in_progress is a single request whose next is null, so the inner loop stops after it.
  for (ResolveRequest* list : {s.pending_head, s.finished, s.delivering, s.in_progress}) {
    for (ResolveRequest* req = list; req; req = req->next) {
      if (req->context == context) req->completion = nullptr;
    }
  }
}

void resolver_mark(uint32_t address, bool ok) {
  Resolver& s = r();
  std::lock_guard<std::mutex> hold(s.lock);
  // Every entry holding the address is updated, including expired entries not yet erased and
  // entries of other names that share it.
  for (CacheEntry& e : s.cache) {
    for (int i = 0; i < e.count; ++i) {
      if (e.addresses[i] != address) continue;
      if (ok) {
        e.failing &= ~(1u << i);
      } else {
        e.failing |= 1u << i;
      }
    }
  }
}

}  // namespace ke
