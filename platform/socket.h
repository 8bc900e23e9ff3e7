// Non-blocking IPv4 sockets: the thin layer under the engine's socket objects.
//
// Every call returns an error code of platform/error.h (0 for success). A send or receive
// that cannot proceed now returns kWsaWouldBlock; a connect that has started returns
// kWsaWouldBlock too and completes through the poller (platform/poller.h). Addresses and
// ports are in host order (the first dotted number is the most significant byte).
//
// Sending never raises SIGPIPE: sends use MSG_NOSIGNAL and socket_layer_init() ignores the
// signal for the whole process. Any thread; a socket is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

inline constexpr int kNoSocket = -1;

// One buffer of a gather send or scatter receive (same layout as the system's iovec).
struct IoSlice {
  void* data;
  size_t size;
};

// Ignores SIGPIPE for the process. Returns 0, or the code of the failure.
[[nodiscard]] int socket_layer_init();

// Creates a non-blocking, close-on-exec TCP or UDP socket in *out (kNoSocket on failure).
[[nodiscard]] int tcp_socket_create(int* out);
[[nodiscard]] int udp_socket_create(int* out);

// Starts a connection. 0: connected at once; kWsaWouldBlock: in progress, the poller
// reports its outcome; anything else: failed.
[[nodiscard]] int socket_connect(int s, uint32_t ip, uint16_t port);
// Binds with SO_REUSEADDR so that a restarted listener can take its port back at once.
[[nodiscard]] int socket_bind(int s, uint32_t ip, uint16_t port);
[[nodiscard]] int socket_listen(int s, int backlog);
// Accepts one pending connection as a non-blocking socket, or returns kNoSocket. *error
// (when given) tells the two apart: kWsaWouldBlock when nothing is pending, else the code of
// the failure (kErrTooManyOpenFiles at the descriptor limit, kWsaNoBufs, ...). ip and port
// may be null.
[[nodiscard]] int socket_accept(int s, uint32_t* ip, uint16_t* port, int* error = nullptr);

// Gather send / scatter receive of up to `count` slices. *done gets the bytes moved. A
// receive of 0 bytes with result 0 is the end of the stream.
[[nodiscard]] int socket_send_gather(int s, const IoSlice* slices, int count, size_t* done);
[[nodiscard]] int socket_recv_scatter(int s, const IoSlice* slices, int count, size_t* done);

// Datagrams.
[[nodiscard]] int socket_send_to(int s, const void* data, size_t size, uint32_t ip, uint16_t port);
// *size: room in, bytes received out. ip and port may be null.
[[nodiscard]] int socket_recv_from(int s, void* data, size_t* size, uint32_t* ip, uint16_t* port);

// The pending error of the socket (SO_ERROR), mapped; 0 when none.
[[nodiscard]] int socket_pending_error(int s);
// Ends the sending side (a FIN follows whatever is still queued); receiving goes on.
void socket_shutdown_send(int s);
// Bytes the kernel still holds for this socket that the peer has not acknowledged (sent or
// not). 0 means everything written has arrived. -1 when it cannot be read.
[[nodiscard]] int64_t socket_unacked_bytes(int s);
// SO_LINGER on with time 0: the next close sends a reset instead of a graceful end.
void socket_set_hard_close(int s);
void socket_close(int s);

// The locally bound address and port.
[[nodiscard]] int socket_local_address(int s, uint32_t* ip, uint16_t* port);

}  // namespace ke
