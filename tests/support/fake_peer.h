// A scripted remote peer for protocol tests: a plain non-blocking TCP socket on 127.0.0.1
// that the test drives byte by byte (handshakes, framed messages, raw garbage) and that reads
// back what the connection under test sends. Every wait runs the `pump` callback between
// attempts (the test's loop passes) and gives up after a bounded number of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ke::test {

// Big-endian 32-bit number as 4 bytes.
[[nodiscard]] std::string be32(uint32_t v);

class FakePeer {
 public:
  using Hash = std::array<uint8_t, 20>;

  struct Message {
    bool keepalive = false;
    uint8_t id = 0;
    std::string payload;
  };

  explicit FakePeer(std::function<void()> pump) : pump_(std::move(pump)) {}
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Dials ip:port (host order), from the local address `from` when it is not 0 (on
  // loopback, one 127.0.0.x per peer makes them different peers to the other side).
  [[nodiscard]] bool dial(uint32_t ip, uint16_t port, uint32_t from = 0);
  // Listens on 127.0.0.1 (port through *port), then accept() takes one connection.
  [[nodiscard]] bool listen(uint16_t* port);
  [[nodiscard]] bool accept();

  void send_raw(std::string_view bytes);
  // The 68-byte handshake with the extension bit set when `extensions`.
  void send_handshake(const Hash& info_hash, const Hash& peer_id, bool extensions = true);
  void send_message(uint8_t id, std::string_view payload = {});
  // A message with three 32-bit numbers (request, cancel) or a piece header and data.
  void send_triple(uint8_t id, uint32_t a, uint32_t b, uint32_t c);
  void send_keepalive() { send_raw(be32(0)); }

  // Reads exactly n bytes (false when they do not come or the stream ends).
  [[nodiscard]] bool read_exact(size_t n, std::string* out);
  // The next framed message.
  [[nodiscard]] bool next_message(Message* m);
  // Skips messages until one with `id` comes.
  [[nodiscard]] bool wait_for(uint8_t id, Message* m);
  // True once the other side has closed the stream (reading and dropping what comes).
  [[nodiscard]] bool wait_closed();
  // True when nothing arrives during `pumps` pump calls (what came stays buffered).
  [[nodiscard]] bool quiet_for(int pumps);
  // Bytes received and not yet read.
  [[nodiscard]] const std::string& buffered() const { return in_; }
  [[nodiscard]] bool ended() const { return ended_; }

  int max_pumps = 3000;

 private:
  // Reads what is available; false when the stream ended or failed.
  bool poll_in();
  void close_fds();

  std::function<void()> pump_;
  int fd_ = -1;
  int listen_fd_ = -1;
  std::string in_;
  bool ended_ = false;
};

}  // namespace ke::test
