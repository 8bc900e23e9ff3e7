// A small HTTP/1.x server of the tests' own, on a loopback address, running on a thread of
// its own. Each connection carries one request: the server reads its head, asks the
// handler what to send, sends those bytes as they are and closes (or keeps the connection
// open without a word, for clients that must time out). Tests of the HTTP client, the
// tracker client and the feeds script servers with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ke::test {

struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL from a proxy
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // the raw request head, up to and including the empty line
  std::string body;  // the body a Content-Length announced (a POST's), as far as it came

  // The first header of that name (case-insensitive), "" when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
};

struct HttpServerReply {
  std::string bytes;  // sent unchanged: status line, headers and body
  bool close = true;  // false: keep the connection open, silent, until the server stops
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpServerReply(const HttpServerRequest&)>;

  // Listens on ip:0 (host order; 127.0.0.1 by default). A failure to listen shows as
  // port() == 0.
  explicit TestHttpServer(Handler handler, uint32_t ip = 0x7F000001);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  [[nodiscard]] uint16_t port() const { return port_; }
  // "http://ADDRESS:PORT" followed by path.
  [[nodiscard]] std::string url(std::string_view path) const;
  // The requests served so far, in order.
  [[nodiscard]] std::vector<HttpServerRequest> requests() const;
  // Connections accepted so far (also those whose request never completed).
  [[nodiscard]] int connections() const { return connections_.load(); }

  // A reply with a status line, Content-Length and the body; extra_headers are complete
  // lines ("Name: value\r\n").
  [[nodiscard]] static std::string reply(int status, std::string_view body,
                                         std::string_view extra_headers = {});
  // A chunked reply of these chunks and the closing empty chunk.
  [[nodiscard]] static std::string chunked_reply(int status, const std::vector<std::string>& chunks,
                                                 std::string_view extra_headers = {});
  // Reads the request and never answers.
  [[nodiscard]] static HttpServerReply silent() { return HttpServerReply{{}, false}; }

 private:
  void run();
  void serve(int fd);

  Handler handler_;
  uint32_t ip_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // the destructor writes to wake_[1] to stop the thread
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<HttpServerRequest> requests_;
  std::vector<int> parked_;  // silent connections, closed when the server stops
  std::thread thread_;
};

}  // namespace ke::test
