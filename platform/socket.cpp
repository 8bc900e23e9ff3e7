/*
 * Wraps IPv4 BSD sockets for the engine: sockets are created non-blocking and close-on-exec,
 * addresses and ports cross this interface in host byte order, and failures come back as engine
 * codes through socket_error_now, which folds every "try later" errno into kWsaWouldBlock.
 * socket_layer_init ignores SIGPIPE for the whole process.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cstddef>

#include "platform/error.h"

namespace ke {

// IoSlice arrays are handed to sendmsg and readv as iovec arrays, which holds only while the two
// layouts match exactly.
static_assert(sizeof(IoSlice) == sizeof(iovec) &&
              offsetof(IoSlice, data) == offsetof(iovec, iov_base) &&
              offsetof(IoSlice, size) == offsetof(iovec, iov_len));

namespace {

// Errors of a non-blocking call: "not now" is one code whatever the call.
int socket_error_now() {
  int err = errno;
  // A non-blocking connect returns EINPROGRESS while the handshake runs, so a started connect also
  // reads as would-block; its outcome comes later through writability and socket_pending_error.
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS) return kWsaWouldBlock;
  return error_from_errno(err);
}

sockaddr_in make_address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

int create(int type, int* out) {
  *out = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // On failure *out becomes kNoSocket; errno is read after that assignment, which does not change
  // it.
  return *out < 0 ? (*out = kNoSocket, socket_error_now()) : 0;
}

}  // namespace

int socket_layer_init() {
  // With SIGPIPE ignored, a write to a closed connection fails with EPIPE instead of terminating
  // the program.
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGPIPE, &sa, nullptr) == 0 ? 0 : socket_error_now();
}

int tcp_socket_create(int* out) {
  return create(SOCK_STREAM, out);
}
int udp_socket_create(int* out) {
  return create(SOCK_DGRAM, out);
}

int socket_connect(int s, uint32_t ip, uint16_t port) {
  sockaddr_in a = make_address(ip, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  return socket_error_now();
}

int socket_bind(int s, uint32_t ip, uint16_t port) {
  int one = 1;
  // SO_REUSEADDR lets a listener bind a port still held by a closing connection; its own failure
  // is ignored.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = make_address(ip, port);
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : socket_error_now();
}

int socket_listen(int s, int backlog) {
  return listen(s, backlog) == 0 ? 0 : socket_error_now();
}

int socket_accept(int s, uint32_t* ip, uint16_t* port, int* error) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int c;
  // accept4 makes the new socket non-blocking and close-on-exec in the same call; error, ip and
  // port may each be null.
  do c = accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (c < 0 && errno == EINTR);
  if (error) *error = c < 0 ? socket_error_now() : 0;
  if (c < 0) return kNoSocket;
  if (ip) *ip = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
  return c;
}

int socket_send_gather(int s, const IoSlice* slices, int count, size_t* done) {
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(reinterpret_cast<const iovec*>(slices));
  m.msg_iovlen = size_t(count);
  ssize_t n;
  // MSG_NOSIGNAL keeps a reset peer from raising SIGPIPE. A partial send returns 0 with *done
  // below the total, leaving the rest to the caller.
  do n = sendmsg(s, &m, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  *done = n > 0 ? size_t(n) : 0;
  return n < 0 ? socket_error_now() : 0;
}

int socket_recv_scatter(int s, const IoSlice* slices, int count, size_t* done) {
  ssize_t n;
  // A result of 0 with *done 0 means the peer closed its side.
  do n = readv(s, reinterpret_cast<const iovec*>(slices), count);
  while (n < 0 && errno == EINTR);
  *done = n > 0 ? size_t(n) : 0;
  return n < 0 ? socket_error_now() : 0;
}

int socket_send_to(int s, const void* data, size_t size, uint32_t ip, uint16_t port) {
  sockaddr_in a = make_address(ip, port);
  // A datagram goes out whole or not at all, so only failure is reported.
  ssize_t n = sendto(s, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n < 0 ? socket_error_now() : 0;
}

int socket_recv_from(int s, void* data, size_t* size, uint32_t* ip, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // *size is the buffer's room on entry and the datagram's length on return; a longer datagram is
  // cut to the buffer and the rest discarded.
  ssize_t n = recvfrom(s, data, *size, 0, reinterpret_cast<sockaddr*>(&a), &len);
  if (n < 0) {
    *size = 0;
    return socket_error_now();
  }
  *size = size_t(n);
  if (ip) *ip = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
  return 0;
}

int socket_pending_error(int s) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call returns 0.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return socket_error_now();
  return err ? error_from_errno(err) : 0;
}

void socket_shutdown_send(int s) {
  // Sends the end of the stream; receiving continues.
  shutdown(s, SHUT_WR);
}

int64_t socket_unacked_bytes(int s) {
  int n = 0;
  // SIOCOUTQ reports the bytes still in the send queue; -1 when the query fails.
  return ioctl(s, SIOCOUTQ, &n) == 0 ? int64_t(n) : -1;
}

void socket_set_hard_close(int s) {
  linger l{};
  l.l_onoff = 1;
  // Lingering with a time of 0 makes close discard unsent data and reset the connection instead of
  // closing it normally.
  l.l_linger = 0;
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void socket_close(int s) {
  if (s >= 0) close(s);
}

int socket_local_address(int s, uint32_t* ip, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return socket_error_now();
  if (ip) *ip = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
  return 0;
}

}  // namespace ke
