/*
 * Runs a loopback HTTP server on its own thread. The constructor opens a wake pipe and a listening
 * socket on ip with port 0, reads back the kernel's port, and only then starts run(). run() waits
 * on both descriptors and serves accepted connections one after another on that thread. serve()
 * reads the head and the announced body, records the request under mutex_, asks the handler for
 * bytes and sends them, then closes the socket or parks it. The destructor writes to the pipe,
 * joins the thread and only then closes the parked sockets and its own descriptors.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ke::test {

namespace {

// The head limit is checked before each read, so a head may pass it by one read of up to 4096
// bytes; a body announced above kMaxBody is not awaited at all.
constexpr size_t kMaxHead = 65536;
constexpr size_t kMaxBody = 16u << 20;
constexpr int kReadWaitMs = 5000;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Appends what arrives next; false when the client went away or took too long.
bool receive_more(int fd, std::string* bytes) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  // A timeout, a poll error or recv returning 0 (the client closed) all count as failure.
  if (poll(&p, 1, kReadWaitMs) <= 0) return false;
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  bytes->append(buffer, size_t(n));
  return true;
}

// Reads up to the end of the request head; false when the client went away, took too long
// or sent too much. Bytes after the head stay in *rest.
bool read_head(int fd, std::string* head, std::string* rest) {
  while (head->find("\r\n\r\n") == std::string::npos) {
    if (head->size() > kMaxHead || !receive_more(fd, head)) return false;
  }
  // end points just past the empty line; anything received beyond it is the start of the body.
  const size_t end = head->find("\r\n\r\n") + 4;
  rest->assign(*head, end);
  head->resize(end);
  return true;
}

HttpServerRequest parse_head(const std::string& head) {
  HttpServerRequest r;
  r.head = head;
  size_t end = head.find("\r\n");
  std::string_view line(head.data(), end);
  size_t a = line.find(' ');
  size_t b = line.rfind(' ');
  // Fields come from the first and the last space, so "GET /a b HTTP/1.1" gives the target "/a b";
  // with a single space a equals b and all three stay empty.
  if (a != std::string_view::npos && b > a) {
    r.method = line.substr(0, a);
    r.target = line.substr(a + 1, b - a - 1);
    r.version = line.substr(b + 1);
  }
  size_t pos = end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    // The empty line ends the headers; lines without a colon are skipped, and only leading spaces
    // are stripped from values.
    if (next == pos || next == std::string::npos) break;
    std::string_view h(head.data() + pos, next - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    }
    pos = next + 2;
  }
  return r;
}

void send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE in the test process.
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client is gone
    off += size_t(n);
  }
}

}  // namespace

std::string HttpServerRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::string();
}

bool HttpServerRequest::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.first, name)) return true;
  }
  return false;
}

TestHttpServer::TestHttpServer(Handler handler, uint32_t ip)
    : handler_(std::move(handler)), ip_(ip) {
  // Any failure here returns with no thread started and port_ still 0.
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip_);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer() {
  if (thread_.joinable()) {
    char c = 0;
    // Waking poll ends run(); joining before any close keeps the thread off descriptors being
    // closed.
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
    thread_.join();
  }
  for (int fd : parked_) close(fd);
  for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string TestHttpServer::url(std::string_view path) const {
  char address[INET_ADDRSTRLEN];
  in_addr a{htonl(ip_)};
  inet_ntop(AF_INET, &a, address, sizeof address);
  return "http://" + std::string(address) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<HttpServerRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

void TestHttpServer::run() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A pending stop wins over a pending connection.
    if (p[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before serving, so clients that never finish a head are counted too.
    ++connections_;
    // Serving on the accept thread means one connection at a time; a stalled client delays the
    // next by up to 5 s per wait.
    serve(fd);
  }
}

void TestHttpServer::serve(int fd) {
  std::string head, body;
  if (!read_head(fd, &head, &body)) {
    close(fd);
    return;
  }
  HttpServerRequest request = parse_head(head);
  // A missing or non-numeric Content-Length gives 0, so no body is awaited.
  const size_t length = std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);
  if (length <= kMaxBody) {
    // The body may end short (timeout, close) or run longer when extra bytes came in one read.
    while (body.size() < length && receive_more(fd, &body)) {
    }
  }
  request.body = std::move(body);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The request is recorded before the handler runs, so a handler reading requests() sees it.
    requests_.push_back(request);
  }
  HttpServerReply r = handler_(request);
  send_all(fd, r.bytes);
  // silent() has empty bytes, so nothing was sent and the socket stays open until the destructor.
  if (r.close) {
    close(fd);
  } else {
    std::lock_guard<std::mutex> hold(mutex_);
    parked_.push_back(fd);
  }
}

std::string TestHttpServer::reply(int status, std::string_view body,
                                  std::string_view extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

std::string TestHttpServer::chunked_reply(int status, const std::vector<std::string>& chunks,
                                          std::string_view extra_headers) {
  char size[32];
  std::string out = "HTTP/1.1 " + std::to_string(status) +
                    " Status\r\nTransfer-Encoding: chunked\r\n" + std::string(extra_headers) +
                    "\r\n";
  for (const std::string& c : chunks) {
    // Chunk sizes are hex: a 300-byte chunk is announced as "12c".
    snprintf(size, sizeof size, "%zx\r\n", c.size());
    out += size + c + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace ke::test
