// Readiness of many sockets through one epoll instance, turned into network events.
//
// The engine thinks in the event vocabulary of its socket objects: FD_READ, FD_WRITE,
// FD_ACCEPT, FD_CONNECT (with its error) and FD_CLOSE (with its error). The poller reports raw
// readiness; translate_poll_bits() turns it into those events.
//
// Stream sockets (a mask with FD_WRITE) are watched edge-triggered: an event is reported
// when the state changes, and the socket object keeps its own readable / writable flags
// until a receive or send finds nothing more to do. Listening and datagram sockets are
// watched level-triggered, so a handler that takes one connection or datagram per event is
// told again while more are waiting.
//
// One thread waits; any thread may wake() it.
#pragma once

#include <cstdint>

namespace ke {

// Network event bits (same values as the engine has always used).
enum : uint32_t {
  kFdRead = 0x01,
  kFdWrite = 0x02,
  kFdAccept = 0x08,
  kFdConnect = 0x10,
  kFdClose = 0x20,
};

// Raw readiness bits of one wait result.
enum : uint32_t {
  kPollIn = 0x01,
  kPollOut = 0x02,
  kPollHangup = 0x04,  // the peer closed its side, or both sides are shut
  kPollError = 0x08,
};

struct PollEvent {
  uint64_t key;   // what the registration was given
  uint32_t bits;  // kPoll*
};

// The events of one socket, as its object sees them.
struct NetEvents {
  uint32_t events = 0;    // kFd*
  int connect_error = 0;  // with kFdConnect
  int close_error = 0;    // with kFdClose
};

// Translates the readiness of a socket whose object selects `mask` (kFd* bits).
// `connecting`: the object waits for its connection to complete. `pending_error`: the
// socket's pending error (socket_pending_error), consulted only when the bits need it; pass
// -1 to have it read from `sock`.
[[nodiscard]] NetEvents translate_poll_bits(uint32_t bits, uint32_t mask, bool connecting, int sock,
                                            int pending_error = -1);

class Poller {
 public:
  Poller() = default;
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Creates the epoll instance and its wake-up channel. 0 or an error code.
  [[nodiscard]] int open();
  [[nodiscard]] bool is_open() const { return epfd_ >= 0; }
  void close();

  // Watches `sock` for the events in `mask` (kFd*), reporting `key`. watch() of a socket
  // already watched replaces its key and mask.
  [[nodiscard]] int watch(int sock, uint64_t key, uint32_t mask);
  void unwatch(int sock);

  // Waits up to timeout_ms (0: just look; -1: forever) and fills at most `room` results.
  // Returns the number filled; a wake-up counts as no result. Interrupted waits return 0.
  [[nodiscard]] int wait(PollEvent* out, int room, int timeout_ms);
  // Ends a wait in progress (or the next one) early. Any thread.
  void wake();

 private:
  int epfd_ = -1;
  int wakefd_ = -1;
};

}  // namespace ke
