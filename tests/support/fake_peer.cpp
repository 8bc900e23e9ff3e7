/*
 * Implements a scripted BitTorrent peer over real sockets for engine tests. Every socket call is
 * non-blocking. After each try that would block, the peer calls pump_ to give the engine a turn,
 * and it gives up after max_pumps turns. Received bytes collect in in_. read_exact takes them from
 * there, and next_message splits them into length-prefixed messages. A close or error seen by
 * poll_in sets ended_.
 */
#include "tests/support/fake_peer.h"

#include <cstring>

#include "platform/error.h"
#include "platform/socket.h"

namespace ke::test {

namespace {
constexpr uint32_t kLoopbackIp = 0x7F000001;
}

// Big-endian byte order, as the message length prefix and the triple fields use it.
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  s[0] = char(v >> 24);
  s[1] = char(v >> 16);
  s[2] = char(v >> 8);
  s[3] = char(v);
  return s;
}

FakePeer::~FakePeer() {
  close_fds();
}

void FakePeer::close_fds() {
  if (fd_ != kNoSocket) socket_close(fd_);
  if (listen_fd_ != kNoSocket) socket_close(listen_fd_);
  fd_ = listen_fd_ = kNoSocket;
}

// A non-zero `from` binds the source address first. A connect that would block still counts as
// success, because it finishes while the engine is pumped.
bool FakePeer::dial(uint32_t ip, uint16_t port, uint32_t from) {
  if (tcp_socket_create(&fd_) != 0) return false;
  if (from != 0 && socket_bind(fd_, from, 0) != 0) return false;
  const int err = socket_connect(fd_, ip, port);
  return err == 0 || err == kWsaWouldBlock;
}

// Binding to port 0 lets the system choose a port, which is then read back into *port.
bool FakePeer::listen(uint16_t* port) {
  if (tcp_socket_create(&listen_fd_) != 0) return false;
  return socket_bind(listen_fd_, kLoopbackIp, 0) == 0 && socket_listen(listen_fd_, 4) == 0 &&
         socket_local_address(listen_fd_, nullptr, port) == 0;
}

// Retries the non-blocking accept and pumps the engine between tries so that it can dial in.
bool FakePeer::accept() {
  for (int i = 0; i < max_pumps; ++i) {
    fd_ = socket_accept(listen_fd_, nullptr, nullptr);
    if (fd_ != kNoSocket) return true;
    pump_();
  }
  return false;
}

// Sends may take only part of the bytes, so the offset advances by what went out. It returns
// quietly on error or when max_pumps runs out.
void FakePeer::send_raw(std::string_view bytes) {
  size_t off = 0;
  for (int i = 0; i < max_pumps && off < bytes.size(); ++i) {
    IoSlice s{const_cast<char*>(bytes.data() + off), bytes.size() - off};
    size_t done = 0;
    const int err = socket_send_gather(fd_, &s, 1, &done);
    if (err != 0 && err != kWsaWouldBlock) return;  // the other side is gone
    off += done;
    if (off < bytes.size()) pump_();
  }
}

// The handshake is 68 bytes: a 19 length byte, the protocol name, 8 reserved bytes, the info hash
// and the peer id. Index 25 is the sixth reserved byte.
void FakePeer::send_handshake(const Hash& info_hash, const Hash& peer_id, bool extensions) {
  std::string h =
      "\x13"
      "BitTorrent protocol";
  h.append(8, '\0');
  if (extensions) h[25] = 0x10;
  h.append(reinterpret_cast<const char*>(info_hash.data()), 20);
  h.append(reinterpret_cast<const char*>(peer_id.data()), 20);
  send_raw(h);
}

void FakePeer::send_message(uint8_t id, std::string_view payload) {
  std::string m = be32(uint32_t(payload.size() + 1));
  m += char(id);
  m += payload;
  send_raw(m);
}

void FakePeer::send_triple(uint8_t id, uint32_t a, uint32_t b, uint32_t c) {
  send_message(id, be32(a) + be32(b) + be32(c));
}

// Drains the socket until it would block, which means it is still open. A zero-byte read is an
// orderly close.
bool FakePeer::poll_in() {
  char buf[65536];
  for (;;) {
    IoSlice s{buf, sizeof buf};
    size_t done = 0;
    const int err = socket_recv_scatter(fd_, &s, 1, &done);
    if (err == kWsaWouldBlock) return true;
    if (err != 0 || done == 0) {
      ended_ = true;
      return false;
    }
    in_.append(buf, done);
  }
}

// The buffer is checked even after a close, so bytes that arrived before the close are still
// delivered.
bool FakePeer::read_exact(size_t n, std::string* out) {
  for (int i = 0; i < max_pumps; ++i) {
    const bool open = poll_in();
    if (in_.size() >= n) {
      if (out) *out = in_.substr(0, n);
      in_.erase(0, n);
      return true;
    }
    if (!open) return false;
    pump_();
  }
  return false;
}

bool FakePeer::next_message(Message* m) {
  std::string len;
  if (!read_exact(4, &len)) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(len.data());
  const uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  *m = Message{};
  // A zero length is a keep-alive with no id byte.
  if (n == 0) {
    m->keepalive = true;
    return true;
  }
  std::string body;
  if (!read_exact(n, &body)) return false;
  m->id = uint8_t(body[0]);
  m->payload = body.substr(1);
  return true;
}

// Discards keep-alives and any other message ids while waiting.
bool FakePeer::wait_for(uint8_t id, Message* m) {
  while (next_message(m))
    if (!m->keepalive && m->id == id) return true;
  return false;
}

bool FakePeer::wait_closed() {
  for (int i = 0; i < max_pumps; ++i) {
    if (!poll_in()) return true;
    // Bytes that still arrive are thrown away; only the close counts.
    in_.clear();
    pump_();
  }
  return false;
}

bool FakePeer::quiet_for(int pumps) {
  const size_t before = in_.size();
  for (int i = 0; i < pumps; ++i) {
    poll_in();
    pump_();
  }
  poll_in();
  // True only if nothing arrived during the pumps or in one last poll after them.
  return in_.size() == before;
}

}  // namespace ke::test
