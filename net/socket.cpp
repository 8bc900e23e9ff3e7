#include "net/socket.h"

#include <cstring>

#include "net/engine.h"
#include "net/error_text.h"
#include "net/ipv4.h"
#include "net/resolver.h"
#include "net/socket_table.h"
#include "platform/error.h"
#include "platform/poller.h"

namespace ke {

namespace {

// Pool nodes kept ready for scatter receives; a filled one is linked into the receiving
// chain and replaced.
constexpr int kSpareNodes = kMaxRecvBuffers - 1;
ChainNode* spare_nodes[kSpareNodes] = {};

ChainNode* spare(int i) {
  if (!spare_nodes[i]) spare_nodes[i] = pool_node_get();
  return spare_nodes[i];
}

void accept_and_drop(ListenSocket& listener) {
  int s = listener.accept_one(nullptr, nullptr);
  if (s != kNoSocket) socket_close(s);
}

AcceptHandler accept_handler = accept_and_drop;
LogLineSink net_log = nullptr;

void close_os_socket(Socket& s, bool hard) {
  if (s.sock == kNoSocket) return;
  net_poller().unwatch(s.sock);
  if (hard) socket_set_hard_close(s.sock);
  socket_close(s.sock);
  s.sock = kNoSocket;
}

}  // namespace

void trim_buffer_pools() {
  node_pool_trim();
  for (ChainNode*& n : spare_nodes) {
    if (!n) continue;
    node_release(n);
    n = nullptr;
  }
  node_pool_trim();  // the spares just went back to the free list
}

void set_accept_handler(AcceptHandler handler) {
  accept_handler = handler ? handler : accept_and_drop;
}

void set_net_log(LogLineSink sink) {
  net_log = sink;
}

// ---- Socket ----

Socket::Socket() {
  socket_table_add(this);
}

Socket::~Socket() {
  close_os_socket(*this, false);
}

bool Socket::service() {
  sflags &= ~kSockNeedsService;
  return false;
}

int Socket::select_events() {
  if (sock == kNoSocket) return kErrInvalidHandle;
  return net_poller().watch(sock, socket_key(slot, sock), event_mask());
}

void Socket::remove() {
  socket_table_remove(this);
  delete this;
}

// ---- StreamSocket ----

StreamSocket::StreamSocket() = default;

StreamSocket::~StreamSocket() {
  // A lookup may be under way whatever the state says (a later connect moved it on).
  resolver_cancel(this);
}

uint32_t StreamSocket::event_mask() const {
  return kFdRead | kFdWrite | kFdConnect | kFdClose;
}

void StreamSocket::adopt_socket(int s) {
  sflags = kSockNeedsService | kSockConnected;
  sock = s;
  sstate = kSockOpen;
  select_events();
}

void StreamSocket::take_over(StreamSocket& other) {
  close_os_socket(*this, false);
  sstate = other.sstate;
  sflags = other.sflags;
  inbuf.take_over(other.inbuf);
  outbuf.take_over(other.outbuf);
  sock = other.sock;
  other.sock = kNoSocket;
  other.sstate = kSockIdle;
  other.sflags = kSockConnected;
  if (sock != kNoSocket) select_events();  // the poller must report this object's slot
}

void StreamSocket::connect_host(const char* host, uint16_t port) {
  bool valid = false;
  uint32_t ip = parse_ipv4(host, &valid);
  if (valid) {
    connect_ip(ip, port);
    return;
  }
  resolver_cancel(this);  // a new request supersedes one still under way
  sstate = kSockResolving;
  // A cached answer completes inside resolve(), which is why the state is set first.
  resolve(host, 0, this, port, on_resolve_done);
}

void StreamSocket::on_resolve_done(void* context, uint32_t port, int error, const char* name,
                                   uint32_t address) {
  (void)name;
  auto* s = static_cast<StreamSocket*>(context);
  s->sstate = kSockIdle;
  if (error != 0) {
    s->on_error(kWsaHostNotFound);
    return;
  }
  s->on_resolved(address);
  s->connect_ip(address, uint16_t(port));
}

void StreamSocket::connect_ip(uint32_t ip, uint16_t port) {
  resolver_cancel(this);  // a lookup still under way must not connect again later
  close_os_socket(*this, false);
  int s;
  int err = tcp_socket_create(&s);
  if (err != 0) {
    on_error(err);
    return;
  }
  sock = s;
  if (net_config.outgoing_ip != 0 && (err = socket_bind(s, net_config.outgoing_ip, 0)) != 0) {
    close_os_socket(*this, false);
    on_error(err);
    return;
  }
  err = socket_connect(s, ip, port);
  if (err == 0 || err == kWsaWouldBlock) {
    sstate = err == 0 ? kSockOpen : kSockConnecting;
    err = select_events();
    if (err == 0) return;
  }
  close_os_socket(*this, false);
  on_error(err);
}

void StreamSocket::send_text(const char* text) {
  outbuf.append_copy(text, std::strlen(text));
}

void StreamSocket::reset(bool hard) {
  resolver_cancel(this);
  close_os_socket(*this, hard);
  lingering_ = false;
  input_ended_ = false;
  inbuf.clear();
  outbuf.clear();
  sstate = kSockIdle;
  timer = 0;
  sflags = 0;
}

void StreamSocket::close_now() {
  reset(false);
  sstate = kSockClosing;
  sflags = kSockNeedsService | kSockConnected;
}

void StreamSocket::close_graceful() {
  // Without an OS socket (a failed connect or lookup) nothing queued can ever leave. With
  // one, even an empty send chain is no reason to close at once: the system may still hold
  // bytes that a reset would throw away.
  if (sock == kNoSocket) {
    close_now();
    return;
  }
  sstate = kSockClosing;
  sflags |= kSockNeedsService;
}

void StreamSocket::on_events(uint32_t events) {
  // The connection is complete before anything read with it is looked at: the poller
  // reports a change once, so data that came with the completion must not be missed.
  if (sstate == kSockConnecting && (events & kFdConnect)) sstate = kSockOpen;
  if (events & kFdWrite) {
    sflags |= kSockWritable | kSockNeedsService | kSockConnected;
    if (can_send() && !outbuf.empty()) send_now();
  }
  if (sstate == kSockOpen && (events & (kFdRead | kFdClose))) {
    sflags |= kSockReadable;
    if (!(sflags & kSockRecvStopped)) sflags |= kSockNeedsService;
    if (events & kFdClose) sstate = kSockPeerClosed;
  }
  // A closing socket drains its input whatever its quota (see service_closing).
  if (sstate == kSockClosing && (events & (kFdRead | kFdClose)))
    sflags |= kSockReadable | kSockNeedsService;
}

void StreamSocket::on_error(int code) {
  if (sstate == kSockResolving || sstate == kSockConnecting) reset(false);
  // A closing socket never reaches process() again: what it still had to send cannot be
  // delivered, so it goes now instead of staying in the table for good.
  if (sstate == kSockClosing) close_now();
  sflags |= kSockNeedsService;
  proto_state = error_state;
  last_error = code;
}

void StreamSocket::send_now() {
  const bool had_bytes = !outbuf.empty();
  while (!outbuf.empty() && sock != kNoSocket) {
    size_t waiting = outbuf.size();
    uint32_t allowed = send_allowance(
        rates, waiting > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(waiting), net_config.send_quantum);
    if (allowed == 0) break;
    IoSlice slices[kMaxSendBuffers];
    int count = 0;
    size_t offered = 0;
    for (ChainNode* n = outbuf.head(); n && count < kMaxSendBuffers && offered < allowed;
         n = n->next) {
      uint32_t k = n->unread();
      if (k == 0) continue;
      if (k > allowed - offered) k = uint32_t(allowed - offered);
      slices[count++] = IoSlice{n->data + n->read, k};
      offered += k;
    }
    size_t done = 0;
    int err = socket_send_gather(sock, slices, count, &done);
    if (err == kWsaWouldBlock) {
      sflags &= ~kSockWritable;
      break;
    }
    if (err != 0) {
      on_error(err);
      break;
    }
    outbuf.consume(done);
    count_sent(rates, uint32_t(done));
  }
  // A closing socket whose last bytes just left must be seen by the loop again, which
  // removes it; an ended stream likewise, which now reports its end. Any other socket whose
  // queue just emptied is serviced too, so that its protocol can queue more (a peer
  // connection reads the next blocks it was asked for). No write event prompts either.
  if (had_bytes && outbuf.empty()) sflags |= kSockNeedsService;
  if ((sstate == kSockClosing || sstate == kSockEnded) && outbuf.empty())
    sflags |= kSockNeedsService;
}

void StreamSocket::receive() {
  uint32_t budget = kReceiveBytesPerPass;
  for (;;) {
    uint32_t allowance = receive_allowance(rates);
    if (allowance == 0) {
      sflags |= kSockRecvStopped;
      return;  // readable stays set
    }
    uint32_t limit = allowance < budget ? allowance : budget;
    IoSlice slices[kMaxRecvBuffers];
    int count = 0;
    uint32_t offered = 0;
    ChainNode* last = inbuf.last();
    uint32_t last_room = last ? last->room() : 0;
    if (last_room > limit) last_room = limit;
    if (last_room > 0) {
      slices[count++] = IoSlice{last->data + last->write, last_room};
      offered = last_room;
    }
    for (int i = 0; i < kSpareNodes && count < kMaxRecvBuffers && offered < limit; ++i) {
      uint32_t k = limit - offered < kPoolNodeBytes ? limit - offered : kPoolNodeBytes;
      slices[count++] = IoSlice{spare(i)->data, k};
      offered += k;
    }
    size_t got = 0;
    int err = socket_recv_scatter(sock, slices, count, &got);
    if (err == kWsaWouldBlock) break;
    if (err != 0) {
      on_error(err);
      break;
    }
    if (got == 0) {
      sstate = kSockEnded;
      break;
    }
    if (got >= allowance) sflags |= kSockRecvStopped;
    count_received(rates, uint32_t(got));
    size_t left = got;
    uint32_t into_last = left < last_room ? uint32_t(left) : last_room;
    if (into_last) inbuf.commit_last(into_last);
    left -= into_last;
    for (int i = 0; left > 0; ++i) {
      ChainNode* n = spare_nodes[i];
      n->write = left < kPoolNodeBytes ? uint32_t(left) : kPoolNodeBytes;
      left -= n->write;
      spare_nodes[i] = nullptr;
      inbuf.append_node(n);
    }
    if (sflags & kSockRecvStopped) return;
    // This pass's share is taken: readable stays set and the rest waits for the next pass,
    // so a peer that keeps the socket full never holds the loop, and process() looks at
    // every share before more is buffered.
    budget -= uint32_t(got);
    if (budget == 0) return;
    if (got < offered && sstate == kSockOpen) break;
  }
  sflags &= ~kSockReadable;
}

void StreamSocket::drain_input() {
  IoSlice slices[kSpareNodes];
  for (int i = 0; i < kSpareNodes; ++i) slices[i] = IoSlice{spare(i)->data, kPoolNodeBytes};
  for (size_t taken = 0; taken < kReceiveBytesPerPass;) {
    size_t got = 0;
    int err = socket_recv_scatter(sock, slices, kSpareNodes, &got);
    if (err == kWsaWouldBlock) break;
    if (err != 0) {
      on_error(err);  // closes at once
      return;
    }
    if (got == 0) {
      input_ended_ = true;
      break;
    }
    count_received(rates, uint32_t(got));
    taken += got;
    if (taken >= kReceiveBytesPerPass) return;  // readable stays set: more next pass
  }
  sflags &= ~kSockReadable;
}

bool StreamSocket::receive_waiting() const {
  return (sflags & kSockReadable) && !(sflags & kSockRecvStopped) && sock != kNoSocket;
}

bool StreamSocket::service() {
  if (sstate != kSockClosing && receive_waiting()) receive();
  bool ended_reported = false;
  for (;;) {
    if (sstate == kSockResolving || sstate == kSockConnecting) break;
    if (sstate == kSockClosing) return service_closing();
    bool again = process();
    if (sstate == kSockClosing) return service_closing();
    if (again) continue;
    // The end of the stream is an error once nothing is left to send. It is reported once
    // per service, so a subclass that ignores it cannot spin the loop.
    if (sstate == kSockEnded && outbuf.empty() && !ended_reported) {
      ended_reported = true;
      on_error(kWsaConnAborted);
      continue;
    }
    break;
  }
  sflags &= ~kSockNeedsService;
  if (can_send() && !outbuf.empty()) send_now();
  if (inbuf.empty() && inbuf.head()) inbuf.release_head();
  if (receive_waiting()) sflags |= kSockNeedsService;  // the rest of the input, next pass
  return false;
}

// A socket closed with unread input, or that receives anything once closed, answers with a
// reset, and the system then throws away whatever it had not yet delivered. So a closing
// socket reads and drops its input until its queue has left: first the send chain, then
// (with the sending side shut) what the system still holds, until the peer has acknowledged
// it all, has ended its side, or kLingerSeconds have passed.
bool StreamSocket::service_closing() {
  inbuf.clear();
  if ((sflags & kSockReadable) && sock != kNoSocket) drain_input();
  sflags &= ~kSockNeedsService;
  if (can_send() && !outbuf.empty()) send_now();
  if (sock != kNoSocket) {
    if (!outbuf.empty() || !linger_over()) {
      if (sflags & kSockReadable) sflags |= kSockNeedsService;
      return false;
    }
    drain_input();  // what came since the last look must not be left unread at the close
    if (sock != kNoSocket && (sflags & kSockReadable)) {
      sflags |= kSockNeedsService;
      return false;
    }
  }
  remove();  // without an OS socket nothing queued can leave
  return true;
}

bool StreamSocket::linger_over() {
  if (!lingering_) {
    lingering_ = true;
    linger_until_ = now + kLingerSeconds;
    socket_shutdown_send(sock);
  }
  return input_ended_ || socket_unacked_bytes(sock) <= 0 || now >= linger_until_;
}

// ---- ListenSocket ----

uint32_t ListenSocket::event_mask() const {
  return paused_ ? 0u : uint32_t(kFdAccept);
}

void ListenSocket::on_events(uint32_t events) {
  if (!(events & kFdAccept)) return;
  accept_error_ = 0;
  accept_handler(*this);
  int e = accept_error_;
  if (e == kErrTooManyOpenFiles || e == kWsaNoBufs || e == kErrNotEnoughMemory) pause_accepting(e);
}

void ListenSocket::pause_accepting(int error) {
  if (!failure_logged_) {
    failure_logged_ = true;
    if (net_log)
      net_log(wformat_temp(u"Cannot accept incoming connections: %s", error_text(error)));
  }
  paused_ = true;
  (void)select_events();
  timer = kAcceptPauseSeconds;
}

void ListenSocket::on_timer() {
  if (!paused_) return;
  paused_ = false;
  // Level-triggered: connections still waiting are reported on the next wait.
  (void)select_events();
}

bool ListenSocket::listen_on(uint32_t ip, uint16_t port) {
  paused_ = false;
  close_os_socket(*this, false);
  int s;
  if (tcp_socket_create(&s) != 0) return false;
  sock = s;
  if (select_events() != 0 || socket_bind(s, ip, port) != 0 ||
      socket_listen(s, kListenBacklog) != 0) {
    close_os_socket(*this, false);
    return false;
  }
  sflags = 0;
  return true;
}

bool ListenSocket::relisten(uint32_t ip, uint16_t port) {
  close_os_socket(*this, false);
  return listen_on(ip, port);
}

int ListenSocket::accept_one(uint32_t* ip, uint16_t* port) {
  if (sock == kNoSocket) return kNoSocket;
  int err = 0;
  int s = socket_accept(sock, ip, port, &err);
  if (s != kNoSocket)
    failure_logged_ = false;
  else if (err != kWsaWouldBlock)
    accept_error_ = err;
  return s;
}

}  // namespace ke
