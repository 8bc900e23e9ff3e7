// The upload of a crash report by the restarted instance: a blocking POST of our own on a
// thread of its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "app/crash_report.h"
#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/http_client.h"
#include "http/http_reply.h"
#include "net/error_text.h"
#include "platform/error.h"
#include "platform/resolve.h"
#include "platform/thread.h"

namespace ke {
namespace {

constexpr int kUiInvalidReply = 262;  // the HTTP client's text for a reply it cannot read
constexpr char kUserAgent[] = "Kestrune/131B";

// The upload's outcome for take_crash_upload_message.
struct UploadResult {
  std::mutex lock;
  bool pending = false;
  std::u16string text;
};
UploadResult& upload_result() {
  static auto* result = new UploadResult;  // a detached upload may outlive main()
  return *result;
}

// A blocking connection to the crash-report server that closes itself.
class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // 0 or the error code of the failure.
  int open(uint32_t ip, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return last_error();
    // The one limit of every step, the connect included.
    timeval limit{kHttpTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : last_error();
  }
  int send_all(const char* data, size_t n) {
    while (n > 0) {
      const ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return last_error();
      data += sent;
      n -= size_t(sent);
    }
    return 0;
  }
  // The status line (without its line end) into *line; 0, or the error of the read, or
  // kWsaConnAborted when the server closed before a whole line came.
  int read_status_line(std::string* line) {
    char c;
    while (line->size() < kHttpMaxLine) {
      const ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      if (n == 0) return kWsaConnAborted;
      if (c == '\n') break;
      line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return 0;
  }

 private:
  // A step that ran out of time reports a timeout, whatever the system calls it.
  static int last_error() {
    return errno == EAGAIN || errno == EINPROGRESS ? int(kWsaTimedOut) : error_from_errno(errno);
  }
  int fd_ = -1;
};

// "Error %d : " with the status and the server's status text, at most kCrashResultLimit
// characters in all.
std::u16string status_result(int status, std::string_view line) {
  // The status text follows the version and the number.
  size_t at = line.find(' ');
  at = at == std::string_view::npos ? line.size() : line.find(' ', at + 1);
  const std::string_view reason = at == std::string_view::npos ? "" : line.substr(at + 1);
  std::string text = "Error " + std::to_string(status) + " : ";
  text.append(reason);
  if (text.size() > kCrashResultLimit) text.resize(kCrashResultLimit);
  return ansi_to_wide(text.c_str());
}

}  // namespace

std::u16string crash_submit_question(std::u16string_view dump) {
  return u"Kestrune has crashed, and Kestrune will now restart.\r\n\r\nA crash dump has been "
         u"saved as: " +
         std::u16string(dump) + u".\r\nDo you want to submit this dump to the developers?";
}

std::u16string upload_crash_dump(std::u16string_view dump) {
  const WholeFile file = read_whole_file(dump);
  if (!file.ok) return u"Can't load crash dump file";
  const HostPort server = split_host_port(endpoint_crash_host(), kCrashReportPort);
  const std::string host(server.host);
  uint32_t ip = 0;
  int count = 0;
  if (const int rc = platform_lookup_ipv4(host.c_str(), &ip, 1, &count); rc != 0)
    return error_text(rc);
  Connection c;
  if (const int rc = c.open(ip, server.port); rc != 0) return error_text(rc);
  std::string head = std::string("POST ") + kCrashUploadPath + " HTTP/1.1\r\nHost: " + host;
  if (server.port != kCrashReportPort) head += ":" + std::to_string(server.port);
  head += std::string("\r\nUser-Agent: ") + kUserAgent +
          "\r\nContent-type: application/binary\r\nContent-Length: " +
          std::to_string(file.data.size()) + "\r\nConnection: close\r\n\r\n";
  std::string line;
  int rc = c.send_all(head.data(), head.size());
  if (rc == 0) rc = c.send_all(file.data.data(), file.data.size());
  if (rc == 0) rc = c.read_status_line(&line);
  if (rc != 0) return error_text(rc);
  int status = 0;
  if (!parse_status_line(line, &status)) return ui_text(kUiInvalidReply);
  return status == 200 ? std::u16string() : status_result(status, line);
}

void start_crash_upload(std::u16string_view dump) {
  std::thread upload = start_thread("crash-upload", [path = std::u16string(dump)] {
    std::u16string result = upload_crash_dump(path);
    if (result.empty()) return;
    UploadResult& r = upload_result();
    std::lock_guard<std::mutex> hold(r.lock);
    r.text = std::move(result);
    r.pending = true;
  });
  upload.detach();
}

bool take_crash_upload_message(std::u16string* text) {
  UploadResult& r = upload_result();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.pending) return false;
  r.pending = false;
  *text = u"Unable to send crash report to server:\r\n" + r.text;
  return true;
}

}  // namespace ke
