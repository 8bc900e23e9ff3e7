// Name resolution off the network thread.
//
// One resolver thread takes requests from a queue, asks the system resolver, caches
// forward results for an hour and puts each finished request on a list that the network
// thread drains with resolver_deliver() on every loop pass. Completions therefore run on
// the network thread under the engine lock, except a forward lookup answered from the
// cache, whose completion runs at once on the caller's thread, inside resolve().
//
// Threads: resolve, resolver_cancel and resolver_mark may be called from any thread
// (normally the network thread with the engine lock held); resolver_deliver only from the
// network thread. The resolver thread never touches engine state: it shares only its own
// queues, under its own lock.
#pragma once

#include <cstdint>
#include <string>

namespace ke {

// rflags of resolve().
inline constexpr uint32_t kResolveReverse = 0x01;  // address -> name
inline constexpr uint32_t kResolveTail = 0x02;     // queue behind everything (else in front)
inline constexpr uint32_t kResolveNoCache = 0x04;  // do not keep a forward result

// How long a forward result stays in the cache, in seconds.
inline constexpr int64_t kResolveCacheSeconds = 3600;
// Addresses kept per cached name.
inline constexpr int kResolveMaxAddresses = 8;

// Called with the requester's context and arg unchanged; error is 0 or the Winsock error of
// the failed lookup. name: for a forward lookup the name asked for, for a reverse one the
// name found (empty on failure); both valid only during the call. address: the chosen
// IPv4 address of a forward lookup in host order, 0 for a reverse one or on failure.
using ResolveCompletion = void (*)(void* context, uint32_t arg, int error, const char* name,
                                   uint32_t address);

// The system lookup behind the resolver thread. Tests install one they control.
class SystemResolver {
 public:
  virtual ~SystemResolver() = default;
  // Up to `max` IPv4 addresses of host (host order, in the order the system gives them)
  // into addresses, their number into *count. 0 or a Winsock error (11001 ...).
  [[nodiscard]] virtual int lookup_name(const char* host, uint32_t* addresses, int max,
                                        int* count) = 0;
  // The official name of an address (host order). 0 or a Winsock error.
  [[nodiscard]] virtual int lookup_address(uint32_t address, std::string* name) = 0;
};

// The platform lookup (getaddrinfo / getnameinfo).
[[nodiscard]] SystemResolver& platform_system_resolver();

// Starts the resolver thread with the given system lookup (nullptr: the platform's).
// 0 or an error code. Called once from the network start-up.
[[nodiscard]] int resolver_init(SystemResolver* system = nullptr);
// Stops the thread and frees every queue, the finished list and the cache without
// delivering anything. Safe when not started. For shutdown and tests.
void resolver_shutdown();

// Forward lookup of `name`. A cached entry of exactly this name (case-sensitive) at most an
// hour old completes at once, on this thread, with error 0; otherwise a copy is queued (at
// the tail with kResolveTail, else at the head) and the completion runs later from
// resolver_deliver(). With kResolveReverse, `name` points at the 4 bytes of an address,
// most significant first (see resolve_address for the numeric form).
void resolve(const char* name, uint32_t rflags, void* context, uint32_t arg,
             ResolveCompletion completion);
// Reverse lookup of an address (host order); kResolveReverse is added to rflags.
void resolve_address(uint32_t address, uint32_t rflags, void* context, uint32_t arg,
                     ResolveCompletion completion);

// Network thread, every loop pass: calls the completion of every finished request that was
// not cancelled (requests finished later first) and frees them.
void resolver_deliver();

// Clears the completion of every queued, in-progress and finished request of this context,
// so none of them is ever delivered. For a requester that goes away.
void resolver_cancel(void* context);

// Connection results for addresses handed out from the cache: not ok marks the address as
// failing in every cache entry that holds it (later choices avoid it until all addresses of
// that name fail); ok clears the mark.
void resolver_mark(uint32_t address, bool ok);

}  // namespace ke
