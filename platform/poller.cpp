/*
 * Wraps one epoll instance plus an eventfd registered under kWakeKey, so wake() from any thread
 * ends the waiting thread's epoll_wait. watch() maps kFd* masks to epoll bits, wait() turns epoll
 * results into kPoll* bits tagged with the caller's key, and translate_poll_bits() turns those
 * bits back into kFd* events for a socket's object. open() must succeed before watch() or wait()
 * are used.
 */
#include "platform/poller.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/socket.h"

namespace ke {

namespace {

// All-ones key marks the wake-up channel; a socket registered with this key would have its events
// swallowed as wake-ups.
constexpr uint64_t kWakeKey = ~uint64_t(0);

// Close interest needs EPOLLIN as well as EPOLLRDHUP to see a peer's orderly close. A mask
// containing kFdWrite makes the whole registration edge-triggered, reads included.
uint32_t epoll_bits_for(uint32_t mask) {
  uint32_t ev = 0;
  if (mask & (kFdRead | kFdAccept | kFdClose)) ev |= EPOLLIN;
  if (mask & (kFdWrite | kFdConnect)) ev |= EPOLLOUT;
  if (mask & kFdClose) ev |= EPOLLRDHUP;
  if (mask & kFdWrite) ev |= EPOLLET;
  return ev;
}

}  // namespace

NetEvents translate_poll_bits(uint32_t bits, uint32_t mask, bool connecting, int sock,
                              int pending_error) {
  NetEvents out;
  // Reads the pending error at most once, and only when a branch needs it, caching it in the
  // by-value parameter.
  auto error_of_socket = [&] {
    if (pending_error < 0) pending_error = socket_pending_error(sock);
    return pending_error;
  };
  // A listening socket reports only accept; an error also counts, so the accept call itself
  // surfaces it.
  if (mask & kFdAccept) {
    if (bits & (kPollIn | kPollError)) out.events |= kFdAccept;
    return out;
  }
  // While connecting, nothing is reported until the socket becomes writable or fails.
  if (connecting && (mask & kFdConnect)) {
    if (!(bits & (kPollOut | kPollError | kPollHangup))) return out;
    out.events |= kFdConnect;
    out.connect_error = error_of_socket();
    // A connection that failed before completing (refused, unreachable) reports only that.
    if (out.connect_error == 0 && (bits & (kPollError | kPollHangup)) && !(bits & kPollOut))
      out.connect_error = kWsaConnRefused;
    if (out.connect_error != 0) return out;
  }
  // Reached for established sockets and for a connect that succeeded; in the latter case read and
  // write events can come with kFdConnect in one result.
  if ((bits & kPollIn) && (mask & kFdRead)) out.events |= kFdRead;
  if ((bits & kPollOut) && (mask & kFdWrite)) out.events |= kFdWrite;
  if ((bits & (kPollHangup | kPollError)) && (mask & kFdClose)) {
    out.events |= kFdClose;
    if (bits & kPollError) {
      out.close_error = error_of_socket();
      // A hangup without an error is an orderly close with close_error 0; an error bit whose code
      // has already been cleared is reported as a reset.
      if (out.close_error == 0) out.close_error = kWsaConnReset;
    }
  }
  return out;
}

Poller::~Poller() {
  close();
}

int Poller::open() {
  // Opening an open poller does nothing; a failure part way closes whatever was created.
  if (epfd_ >= 0) return 0;
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) return last_error();
  // Non-blocking so that draining in wait() and writing in wake() never block on the counter.
  wakefd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakefd_ < 0) {
    int err = last_error();
    close();
    return err;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) != 0) {
    int err = last_error();
    close();
    return err;
  }
  return 0;
}

// Closing the epoll descriptor drops all registrations; both fields return to -1 so close() can
// run again, as the destructor does.
void Poller::close() {
  if (wakefd_ >= 0) ::close(wakefd_);
  if (epfd_ >= 0) ::close(epfd_);
  wakefd_ = epfd_ = -1;
}

int Poller::watch(int sock, uint64_t key, uint32_t mask) {
  epoll_event ev{};
  ev.events = epoll_bits_for(mask);
  ev.data.u64 = key;
  // MOD first so re-watching replaces key and mask; ENOENT means the socket is not registered yet,
  // so it is added.
  if (epoll_ctl(epfd_, EPOLL_CTL_MOD, sock, &ev) == 0) return 0;
  if (errno == ENOENT && epoll_ctl(epfd_, EPOLL_CTL_ADD, sock, &ev) == 0) return 0;
  return last_error();
}

void Poller::unwatch(int sock) {
  if (epfd_ >= 0 && sock >= 0) epoll_ctl(epfd_, EPOLL_CTL_DEL, sock, nullptr);
}

int Poller::wait(PollEvent* out, int room, int timeout_ms) {
  constexpr int kBatch = 256;
  epoll_event evs[kBatch];
  // At most 256 results per call, bounded further by room; a timeout, an interrupted wait or a
  // failure all return 0.
  int n = epoll_wait(epfd_, evs, room < kBatch ? room : kBatch, timeout_ms);
  if (n <= 0) return 0;
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    if (evs[i].data.u64 == kWakeKey) {
      uint64_t drain;
      // Reading the 8-byte counter resets it to zero, so any number of wake() calls before this
      // wait count as one.
      [[maybe_unused]] ssize_t r = read(wakefd_, &drain, sizeof drain);
      continue;
    }
    uint32_t e = evs[i].events, bits = 0;
    if (e & EPOLLIN) bits |= kPollIn;
    if (e & EPOLLOUT) bits |= kPollOut;
    // A peer's half-close and a full hangup both map to kPollHangup.
    if (e & (EPOLLRDHUP | EPOLLHUP)) bits |= kPollHangup;
    if (e & EPOLLERR) bits |= kPollError;
    out[filled++] = PollEvent{evs[i].data.u64, bits};
  }
  return filled;
}

void Poller::wake() {
  uint64_t one = 1;
  if (wakefd_ >= 0) {
    // A failed write, such as a saturated counter, is ignored; a wake-up is already pending then.
    [[maybe_unused]] ssize_t r = write(wakefd_, &one, sizeof one);
  }
}

}  // namespace ke
