// Socket objects: the base of every network object, the stream socket that peer
// connections, HTTP clients and tracker connections extend, and the listening socket.
//
// Every object is registered in the socket table (net/socket_table.h) from construction to
// destruction, and only the network loop destroys it: a socket that is done sets sstate to
// kSockClosing (close_now / close_graceful) and its next service() removes it once its send
// chain is empty. Nothing is destroyed inside its own callback.
//
// Threads: everything here runs on the network thread, or on another thread that holds
// engine_lock (net/engine.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/format.h"
#include "net/byte_chain.h"
#include "net/rate.h"
#include "net/socket_state.h"
#include "platform/socket.h"

namespace ke {

// The largest number of buffers one gather send takes, and one scatter receive fills.
inline constexpr int kMaxSendBuffers = 64;
inline constexpr int kMaxRecvBuffers = 16;
// The work buffer of send_format.
inline constexpr size_t kSendFormatBytes = 16384;
// Listen backlog.
inline constexpr int kListenBacklog = 10;
// The most one stream socket receives in one service (one loop pass); the rest waits for
// the next pass. Bounds the pass and what is buffered before process() looks at it.
inline constexpr uint32_t kReceiveBytesPerPass = 256 * 1024;
// How long a gracefully closed socket waits, at most, for the peer to take what the system
// still holds for it once its send chain is empty.
inline constexpr int64_t kLingerSeconds = 20;

class StreamSocket;

class Socket {
 public:
  Socket();  // sock -1, timer 0, sflags kSockNeedsService; appended to the socket table
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // The network events of one poll (kFd* of platform/poller.h).
  virtual void on_events(uint32_t events) { (void)events; }
  // The events this object selects.
  [[nodiscard]] virtual uint32_t event_mask() const { return 0; }
  // A socket error occurred (a Winsock-style code).
  virtual void on_error(int code) { (void)code; }
  // Does the pending work; true means the object was destroyed and left the table.
  [[nodiscard]] virtual bool service();
  // The countdown `timer` reached 0.
  virtual void on_timer() {}
  // The subclass's protocol step; true asks to be called again at once.
  [[nodiscard]] virtual bool process() { return false; }
  // A host name was resolved, just before connecting.
  virtual void on_resolved(uint32_t ip) { (void)ip; }
  // The stream part, or null for listening and datagram sockets.
  [[nodiscard]] virtual StreamSocket* as_stream() { return nullptr; }

  // (Re)selects this object's events on its OS socket; needed after `sock` or `slot`
  // changes. Returns 0 or an error code.
  int select_events();
  // Destroys the object and moves the table's last socket into its slot. `this` is gone
  // afterwards.
  void remove();

  int sock = -1;
  uint32_t slot = 0;
  uint16_t timer = 0;  // seconds; 0 = none
  uint8_t sflags = kSockNeedsService;
  uint8_t sstate = kSockIdle;
};

class StreamSocket : public Socket {
 public:
  StreamSocket();
  ~StreamSocket() override;

  void on_events(uint32_t events) override;
  [[nodiscard]] uint32_t event_mask() const override;
  void on_error(int code) override;
  [[nodiscard]] bool service() override;
  [[nodiscard]] StreamSocket* as_stream() override { return this; }

  // An accepted connection: connected, open, events selected.
  void adopt_socket(int s);
  // Moves the connection (state, flags, both chains, OS socket) from `other`, which is left
  // without a socket, idle, with kSockConnected set and empty chains.
  void take_over(StreamSocket& other);

  // A dotted-quad host connects at once; a name goes to the resolver first (sstate
  // kSockResolving), and its failure reaches on_error(11001). Either one supersedes a lookup
  // of this object still under way: its result is never delivered.
  void connect_host(const char* host, uint16_t port);
  void connect_ip(uint32_t ip, uint16_t port);

  // Queue bytes for sending (sending itself happens in the loop and in service()).
  void send_bytes(const void* data, size_t length) { outbuf.append_copy(data, length); }
  void send_text(const char* text);
  template <class... A>
  void send_format(const char* format, const A&... args) {
    char work[kSendFormatBytes];
    size_t n = format_into_n(work, sizeof work, format, args...);
    outbuf.append_copy(work, n);
  }
  // Takes ownership of `buffer` (from mem_alloc) and queues it without copying.
  void queue_buffer(void* buffer, uint32_t length) { outbuf.append_buffer(buffer, length); }
  // Likewise for a buffer from block_buffer_get, which goes back to the spares once sent.
  void queue_block_buffer(void* buffer, uint32_t length) {
    outbuf.append_node(block_buffer_node(buffer, length));
  }

  // Receiving from inbuf (see ByteChain).
  [[nodiscard]] char* take_line(size_t* length) { return inbuf.take_line(length); }
  [[nodiscard]] uint8_t* take_bytes(size_t n) { return inbuf.take_bytes(n); }
  [[nodiscard]] bool copy_out(void* destination, size_t n) {
    return inbuf.copy_out(destination, n);
  }
  void consume(size_t n) { inbuf.consume(n); }

  // Cancels any lookup of this object still under way, closes the OS socket (hard: with a reset),
  // clears both chains; sstate idle, timer 0, sflags 0.
  void reset(bool hard);
  // reset, then closing: the next service() destroys the object.
  void close_now();
  // Closing once everything queued has reached the peer (at once when there is no OS
  // socket). Until then what the peer sends is read and dropped; the object stays in the
  // table, visited every pass, for at most kLingerSeconds after its send chain empties.
  void close_graceful();

  [[nodiscard]] bool can_send() const {
    return (sflags & (kSockWritable | kSockConnected | kSockCorked)) ==
           (kSockWritable | kSockConnected);
  }
  // Sends as much of outbuf as the rate record allows now.
  void send_now();
  // Receives as much as the rate record allows now, at most kReceiveBytesPerPass; readable
  // stays set when that share ended it.
  void receive();

  int last_error = 0;
  ByteChain inbuf;
  ByteChain outbuf;
  uint16_t proto_state = 0;
  uint16_t error_state = 0;
  RateRecord rates;

 private:
  [[nodiscard]] bool receive_waiting() const;
  // Reads and drops up to kReceiveBytesPerPass of input.
  void drain_input();
  // The closing part of service(); true when the object was removed.
  [[nodiscard]] bool service_closing();
  // True once the bytes the system holds have gone (or cannot go); shuts the sending side
  // the first time.
  [[nodiscard]] bool linger_over();

  bool lingering_ = false;
  bool input_ended_ = false;
  int64_t linger_until_ = 0;  // `now` seconds

  static void on_resolve_done(void* context, uint32_t port, int error, const char* name,
                              uint32_t address);
};

// How long a listener stops watching for connections after an accept failed for want of
// descriptors or buffers (connections wait in the backlog meanwhile).
inline constexpr uint16_t kAcceptPauseSeconds = 1;

// The listening socket: accepts connections and hands them to the accept handler. An
// accept that fails for want of resources (descriptors, buffers, memory) would leave the
// connection waiting and the level-triggered listener reported on every wait, spinning the
// loop: the listener is then paused for kAcceptPauseSeconds, and the failure logged once
// until an accept succeeds again.
class ListenSocket : public Socket {
 public:
  ListenSocket() { sflags = 0; }

  void on_events(uint32_t events) override;
  [[nodiscard]] uint32_t event_mask() const override;  // kFdAccept, none while paused
  void on_timer() override;                            // the pause is over

  // Creates, selects, binds and listens; false on any failure (the object then has no OS
  // socket).
  [[nodiscard]] bool listen_on(uint32_t ip, uint16_t port);
  // Closes the current socket and listens again.
  [[nodiscard]] bool relisten(uint32_t ip, uint16_t port);
  // One pending connection, or kNoSocket; the remote address and port in host order.
  [[nodiscard]] int accept_one(uint32_t* ip, uint16_t* port);
  [[nodiscard]] bool paused() const { return paused_; }

 private:
  void pause_accepting(int error);

  int accept_error_ = 0;  // of the last accept_one: 0, or why it failed
  bool paused_ = false;
  bool failure_logged_ = false;
};

// Where the network core writes its log lines (the logger installs itself at start-up;
// until then they are dropped). The same sink type as the IP filter's.
using LogLineSink = void (*)(const char16_t* line);
void set_net_log(LogLineSink sink);

// What a listening socket does with an incoming connection. The peer layer installs its
// handler; until then connections are accepted and closed at once.
using AcceptHandler = void (*)(ListenSocket& listener);
void set_accept_handler(AcceptHandler handler);

// Buffer pool trimming (every 30 seconds): the node pool, the scratch buffer and the spare
// receive nodes.
void trim_buffer_pools();

}  // namespace ke
