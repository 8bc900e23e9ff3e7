#include "http/http_client.h"

#include <cstdlib>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/gzip.h"
#include "http/tracker_tier.h"
#include "net/engine.h"
#include "net/error_text.h"
#include "net/ipv4.h"
#include "net/rate.h"
#include "net/resolver.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace ke {

namespace {

// User-interface texts of the client.
enum : int {
  // Numbers into the UI text table. Texts passed to wformat_temp with a status or proxy code
  // (kTextHttpError, kTextHttpErrorFile, kTextProxyConnectError) take one number.
  kTextBadProxyReply = 260,
  kTextBadProxyReply2 = 261,
  kTextInvalidReply = 262,
  kTextInvalidEncoding = 263,
  kTextInvalidUrl = 264,
  kTextCantOpenFile = 265,
  kTextCantUnzip = 266,
  kTextCantWriteUnzipped = 267,
  kTextCantWrite = 268,
  kTextHttpError = 269,
  kTextHttpErrorFile = 270,
  kTextProxyConnectError = 271,
  kTextProxyReplyTooSmall = 272,
  kTextTooManyRedirects = 273,
};

// redirects++ == 2 fails on the third redirect, so two are followed.
constexpr uint8_t kMaxRedirects = 2;
// The Host header and absolute path carry a port only when it differs from this.
constexpr uint16_t kDefaultPort = 80;
constexpr char kUserAgent[] = "Kestrune/131B";

// URLs with control bytes are refused, so no CR or LF can reach the request line or the Host
// header.
bool is_control(char c) {
  return uint8_t(c) < 0x20 || c == 0x7F;
}

// Network byte order, as the SOCKS messages need.
void put_be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

bool parse_http_url(std::string_view url, HttpUrl* out) {
  *out = HttpUrl();
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !equal_nocase_ascii(url.substr(0, kScheme.size()), kScheme))
    return false;
  for (char c : url) {
    if (is_control(c)) return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view host_part = rest.substr(0, slash);
  // The path keeps its leading '/' and any query. With no '/' it stays empty and send_request uses
  // "/".
  if (slash != std::string_view::npos) out->path.assign(rest.substr(slash));
  size_t at = host_part.rfind('@');  // a host never holds '@'; the user info may
  if (at != std::string_view::npos) {
    // Everything before the last '@' (for example "user:secret") is Base64-encoded as is for the
    // Basic Authorization header.
    out->auth = base64_encode(host_part.data(), at);
    host_part.remove_prefix(at + 1);
  }
  size_t colon = host_part.find(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = host_part.substr(colon + 1);
    uint32_t port = 0;
    for (char c : digits) {
      // The bound is checked before each multiply, so port stays far below the uint32 limit. An
      // empty port ("host:") leaves 0 and fails below.
      if (c < '0' || c > '9' || port > 65535) return false;
      port = port * 10 + uint32_t(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    out->port = uint16_t(port);
    host_part = host_part.substr(0, colon);
  }
  if (host_part.empty()) return false;
  out->host.assign(host_part);
  return true;
}

// ---- HttpRequest ----

HttpRequest::HttpRequest(std::string_view u, void* user, HttpDone done_routine,
                         const HttpOptions& options)
    : url(u),
      proxy_type(net_config.proxy_type),
      proxy_host(net_config.proxy_host,
                 strnlen(net_config.proxy_host, sizeof net_config.proxy_host)),
      proxy_port(net_config.proxy_port),
      user_data(user),
      on_done(done_routine),
      progress(options.progress),
      release(options.release),
      target_path(options.target) {
  (void)parse_http_url(url, &where);  // an unusable URL leaves no host: kHttpStart fails it
}

// After done or cancel, release is already null, so only a request that never finished runs its
// release routine here.
HttpRequest::~HttpRequest() {
  close_target();
  // Dropped with the socket table before it completed (the network core shut down).
  release_user_data();
}

void HttpRequest::release_user_data() {
  HttpRelease routine = release;
  // Both callbacks are cleared before the call, so nothing can run either of them a second time.
  release = nullptr;
  on_done = nullptr;
  if (routine) routine(user_data);
}

void HttpRequest::close_target() {
  if (target_fd < 0) return;
  fs_close(target_fd);
  target_fd = -1;
}

void HttpRequest::done(const char16_t* error, uint8_t* bytes, uint32_t length) {
  close_target();
  HttpDone routine = on_done;
  on_done = nullptr;
  release = nullptr;
  progress = nullptr;
  // The callback takes ownership of bytes; with no callback they are freed here.
  if (routine)
    routine(user_data, error, bytes, length);
  else
    mem_free(bytes);
  close_now();
}

// Returns false so state handlers can end with `return fail(...)`.
bool HttpRequest::fail(const char16_t* error) {
  done(error, nullptr, 0);
  return false;
}

// Unlike fail, on_done is never called; only the release routine runs.
void HttpRequest::cancel() {
  progress = nullptr;
  close_target();
  release_user_data();
  close_now();
}

const char16_t* HttpRequest::status_error(int number) const {
  // Any status other than 200 becomes an error text carrying the number, even though the body is
  // still delivered.
  if (reply.head.status == 200) return nullptr;
  return wformat_temp(ui_text(number), reply.head.status);
}

void HttpRequest::report_progress() {
  uint32_t value;
  int64_t length = reply.head.content_length;
  // A percentage is used only when the length is declared and the reader is in or past the
  // length-delimited body. For example, 500 of 2000 bytes gives 25.
  bool body_known = proto_state == kHttpReply && !reply.head.chunked && length > 0 &&
                    (reply.phase == HttpReplyReader::Phase::kLength ||
                     reply.phase == HttpReplyReader::Phase::kDone);
  if (body_known) {
    value = uint32_t(received * 100 / uint64_t(length));
  } else {
    // Otherwise the elapsed seconds of the current countdown are reported; the second argument is
    // capped at 100.
    value = uint32_t(kHttpTimeoutSeconds - countdown);
  }
  progress(value, value > 100 ? 100 : value, user_data);
}

void HttpRequest::on_timer() {
  timer = 1;
  if (progress) report_progress();
  // After a file write, the timeout countdown pauses for the remaining grace seconds.
  if (write_grace > 1) {
    --write_grace;
    return;
  }
  write_grace = 0;
  // The post-decrement fires the timeout on the tick that takes countdown from 1 to 0.
  if (countdown-- == 1) on_error(kWsaTimedOut);
}

bool HttpRequest::process() {
  switch (proto_state) {
    case kHttpStart:
      return start();
    case kHttpConnect:
      return connect_first();
    case kHttpDirectError:
      // Tells the resolver that this address failed to connect.
      if (ip != 0) resolver_mark(ip, false);
      return fail(error_text(last_error));
    case kHttpProxyError:
      return fail(wformat_temp(u"Proxy error: %s", error_text(last_error)));
    case kHttpResolved:
      return connect_resolved();
    case kHttpSendRequest:
    case kHttpSendProxied:
      return send_request();
    case kHttpSocks4Send: {
      // SOCKS4 connect: version 4, command 1, port, IPv4 address and a NUL-terminated user id, 9
      // bytes in all.
      uint8_t m[9] = {4, 1};
      put_be16(m + 2, where.port);
      put_be32(m + 4, ip);
      m[8] = 0;  // empty user id
      send_bytes(m, sizeof m);
      proto_state = kHttpSocks4Reply;
      return true;
    }
    case kHttpSocks5Send: {
      static constexpr uint8_t kOffer[3] = {5, 1, 0};  // one method: no authentication
      send_bytes(kOffer, sizeof kOffer);
      proto_state = kHttpSocks5Method;
      return true;
    }
    case kHttpTunnelSend: {
      char dotted[kIpv4TextSize];
      // The tunnel names the address resolved here, not the host name.
      send_format("CONNECT %s:%d HTTP/1.0\r\n\r\n", format_ipv4(dotted, ip), where.port);
      proto_state = kHttpTunnelReply;
      return true;
    }
    case kHttpSocks4Reply:
      return socks4_reply();
    case kHttpSocks5Method:
      return socks5_method();
    case kHttpSocks5Reply:
      return socks5_reply();
    case kHttpTunnelReply:
      return tunnel_reply();
    case kHttpTunnelHeaders:
      return tunnel_headers();
    case kHttpReply:
      return read_reply();
    default:
      return false;
  }
}

bool HttpRequest::start() {
  if (where.host.empty()) return fail(ui_text(kTextInvalidUrl));
  // The target_fd check keeps a redirect, which comes back to this state, from reopening and
  // truncating the file.
  if (!target_path.empty() && target_fd < 0) {
    FsOpenFlags flags;
    flags.access = FsAccess::kReadWrite;
    flags.create = FsCreate::kCreateAlways;
    if (fs_open(target_path, flags, &target_fd) != 0) return fail(ui_text(kTextCantOpenFile));
  }
  proto_state = kHttpConnect;
  return true;
}

bool HttpRequest::connect_first() {
  error_state = kHttpDirectError;
  timer = 1;
  // A plain HTTP proxy gets the absolute URL, so the target host is never resolved locally.
  if (proxy_type == kProxyHttp) {
    error_state = kHttpProxyError;
    proto_state = kHttpSendProxied;
    connect_host(proxy_host.c_str(), proxy_port);
    return true;
  }
  proto_state = kHttpResolved;
  bool valid = false;
  uint32_t dotted = parse_ipv4(where.host, &valid);
  // A dotted-quad host skips the resolver and goes straight to kHttpResolved.
  if (valid) {
    ip = dotted;
    return true;
  }
  // A cached answer completes inside resolve(), which is why the state is set first.
  sstate = kSockResolving;
  resolve(where.host.c_str(), 0, this, 0, on_host_resolved);
  return true;
}

void HttpRequest::on_host_resolved(void* context, uint32_t arg, int error, const char* name,
                                   uint32_t address) {
  (void)arg;
  (void)name;
  auto* r = static_cast<HttpRequest*>(context);
  r->sstate = kSockIdle;
  if (error != 0) {
    // Any resolver error is reported as host-not-found through the normal error path.
    r->on_error(kWsaHostNotFound);
    return;
  }
  r->ip = address;
  // Asks for a pass of process, which then runs kHttpResolved.
  r->sflags |= kSockNeedsService;
}

bool HttpRequest::connect_resolved() {
  uint16_t next;
  // For SOCKS and CONNECT proxies, the connection goes to the proxy and the handshake state named
  // here runs once connected.
  switch (proxy_type) {
    case kProxySocks4:
      next = kHttpSocks4Send;
      break;
    case kProxySocks5:
      next = kHttpSocks5Send;
      break;
    case kProxyHttpConnect:
      next = kHttpTunnelSend;
      break;
    default:
      proto_state = kHttpSendRequest;
      connect_ip(ip, where.port);
      return true;
  }
  error_state = kHttpProxyError;
  proto_state = next;
  connect_host(proxy_host.c_str(), proxy_port);
  return true;
}

bool HttpRequest::send_request() {
  // Marks the address as having connected. Through a plain HTTP proxy ip stays 0 and nothing is
  // marked.
  if (ip != 0) resolver_mark(ip, true);
  std::string port_suffix = where.port == kDefaultPort ? "" : format_temp(":%d", where.port);
  std::string path = where.path.empty() ? std::string("/") : where.path;
  std::string request = "GET ";
  if (proto_state == kHttpSendProxied)
    // The absolute form, without the user info: credentials travel only in Authorization.
    request += "http://" + where.host + port_suffix + path;
  else
    request += path;
  request += " HTTP/1.1\r\nHost: " + where.host + port_suffix + "\r\nUser-Agent: ";
  request += kUserAgent;
  request += "\r\nAccept-Encoding: gzip\r\n";
  if (!where.auth.empty()) request += "Authorization: Basic " + where.auth + "\r\n";
  request += "\r\n";
  send_bytes(request.data(), request.size());
  // The reader is reset before the reply state so it starts at the status line.
  reply.reset();
  proto_state = kHttpReply;
  return true;
}

bool HttpRequest::socks4_reply() {
  const uint8_t* p = take_bytes(8);
  if (!p) return false;
  // The 8-byte SOCKS4 reply: version 0 (4 is accepted too) and code 90, request granted.
  if ((p[0] != 0 && p[0] != 4) || p[1] != 90) return fail(ui_text(kTextBadProxyReply));
  proto_state = kHttpSendRequest;
  return true;
}

bool HttpRequest::socks5_method() {
  const uint8_t* p = take_bytes(2);
  if (!p) return false;
  if (p[0] != 5 || p[1] != 0) return fail(ui_text(kTextBadProxyReply));
  // SOCKS5 connect request: version 5, command 1, reserved 0, address type 1 (IPv4), address and
  // port, 10 bytes.
  uint8_t m[10] = {5, 1, 0, 1};  // connect to an IPv4 address
  put_be32(m + 4, ip);
  put_be16(m + 8, where.port);
  send_bytes(m, sizeof m);
  proto_state = kHttpSocks5Reply;
  return true;
}

bool HttpRequest::socks5_reply() {
  // Waits for the whole 10-byte IPv4 reply before looking at it.
  if (inbuf.size() < 10) return false;
  const uint8_t* p = take_bytes(2);
  if (p[0] != 5) return fail(ui_text(kTextBadProxyReply2));
  if (p[1] != 0) return fail(wformat_temp(ui_text(kTextProxyConnectError), p[1]));
  if (inbuf.size() < 8) return fail(ui_text(kTextProxyReplyTooSmall));
  consume(8);  // reserved, address type, bound address and port
  proto_state = kHttpSendRequest;
  return true;
}

char* HttpRequest::proxy_line(size_t* length) {
  char* line = take_line(length);
  // Refuses an over-long line, or buffered data past the limit with no line end yet. Null means
  // either failure or more data needed; callers return false for both.
  if (line ? *length > kHttpMaxLine : inbuf.size() > kHttpMaxLine) {
    fail(ui_text(kTextBadProxyReply));
    return nullptr;
  }
  return line;
}

bool HttpRequest::tunnel_reply() {
  size_t length = 0;
  char* line = proxy_line(&length);
  if (!line) return false;
  // Needs at least "HTTP/1.x NNN" plus one byte; the status digits start at index 9. For example,
  // "HTTP/1.0 200 OK" gives 200.
  if (length < 13 || std::strncmp(line, "HTTP/1", 6) != 0) return fail(ui_text(kTextBadProxyReply));
  int status = 0;
  for (size_t i = 9; i < length && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i)
    status = status * 10 + (line[i] - '0');
  if (status == 200) {
    proto_state = kHttpTunnelHeaders;
    return true;
  }
  // Only these two codes are reported with their number; any other status gets the generic proxy
  // text.
  if (status == 201 || status == 504)
    return fail(wformat_temp(ui_text(kTextProxyConnectError), status));
  return fail(ui_text(kTextBadProxyReply2));
}

bool HttpRequest::tunnel_headers() {
  size_t length = 0;
  while (char* line = proxy_line(&length)) {
    (void)line;
    // The proxy's header lines are skipped; the blank line ends them, and the GET goes through the
    // tunnel next.
    if (length == 0) {
      proto_state = kHttpSendRequest;
      return true;
    }
  }
  return false;
}

bool HttpRequest::read_reply() {
  for (;;) {
    // The reader is told whether the peer closed, for bodies that end with the connection.
    switch (reply.step(inbuf, sstate == kSockEnded)) {
      case HttpStep::kMore:
        return false;
      case HttpStep::kError:
        return fail(ui_text(reply.error == HttpReplyError::kInvalidTransferEncoding
                                ? kTextInvalidEncoding
                                : kTextInvalidReply));
      case HttpStep::kHead:
        // A redirect moved proto_state to kHttpStart, so returning true runs the new request;
        // after a failure the state is unchanged and false stops.
        if (!on_head()) return proto_state != kHttpReply;  // redirected: start over
        break;
      case HttpStep::kData:
        if (!take_body(reply.data, reply.data_length)) return false;
        break;
      case HttpStep::kDone:
        return finish();
    }
  }
}

// False when the request left the reply: redirected (back to kHttpStart) or failed.
bool HttpRequest::on_head() {
  const HttpReplyHead& head = reply.head;
  if ((head.status == 301 || head.status == 302) && !head.location.empty()) return redirect();
  // A gzip body is collected in memory even with a target file, since it must be unpacked before
  // writing.
  to_file = target_fd >= 0 && !head.gzip;
  // Refuses a declared length over the memory cap before any of the body arrives.
  if (!to_file && head.content_length > int64_t(kHttpMaxMemoryBody)) {
    fail(ui_text(kTextInvalidReply));
    return false;
  }
  return true;
}

bool HttpRequest::redirect() {
  if (redirects++ == kMaxRedirects) {
    fail(ui_text(kTextTooManyRedirects));
    return false;
  }
  // The socket is reset and flagged for service, so the next pass starts the new URL from
  // kHttpStart.
  reset(false);
  sflags = kSockNeedsService;
  url = reply.head.location;
  (void)parse_http_url(url, &where);
  reply.reset();
  body.clear();
  ip = 0;
  received = 0;
  proto_state = kHttpStart;
  return false;
}

bool HttpRequest::take_body(const uint8_t* bytes, size_t n) {
  // Counts every body byte, for the progress percentage.
  received += n;
  if (to_file) {
    size_t written = 0;
    if (fs_write(target_fd, bytes, n, &written) != 0 || written != n)
      return fail(ui_text(kTextCantWrite));
    write_grace = kHttpWriteGraceSeconds;
    return true;
  }
  if (body.count + n > kHttpMaxMemoryBody) return fail(ui_text(kTextInvalidReply));
  body.append(bytes, n);
  // A completed chunk restarts the timeout, so a slow but steady chunked reply is not cut off.
  if (reply.head.chunked && reply.remaining == 0) countdown = kHttpChunkSeconds;
  return true;
}

bool HttpRequest::finish() {
  if (to_file) {
    // Everything was written as it arrived; only the status is reported.
    done(status_error(kTextHttpErrorFile), nullptr, 0);
    return false;
  }
  if (reply.head.gzip)
    return deliver_gzip(status_error(target_fd >= 0 ? kTextHttpErrorFile : kTextHttpError));
  uint32_t length = uint32_t(body.count);
  // Adds a NUL after the body; the length handed over excludes it.
  body.terminate();
  done(status_error(kTextHttpError), body.release(), length);
  return false;
}

bool HttpRequest::deliver_gzip(const char16_t* status_text) {
  uint32_t length = 0;
  uint8_t* unpacked = gunzip_body(body.data, body.count, &length);
  if (!unpacked) return fail(ui_text(kTextCantUnzip));
  if (target_fd < 0) {
    // Ownership of the unpacked buffer passes to done and its callback.
    done(status_text, unpacked, length);
    return false;
  }
  size_t written = 0;
  bool ok = fs_write(target_fd, unpacked, length, &written) == 0 && written == length;
  mem_free(unpacked);
  if (!ok) return fail(ui_text(kTextCantWriteUnzipped));
  done(status_text, nullptr, 0);
  return false;
}

void apply_proxy_setting(uint8_t setting_type, std::u16string_view proxy) {
  constexpr uint16_t kDefaultProxyPort = 8000;
  const std::u16string_view text = trim_blanks(proxy);
  // Every call starts from no proxy with port 8000, so an empty text or an unsupported type clears
  // any earlier proxy.
  net_config.proxy_type = kProxyNone;
  net_config.proxy_port = kDefaultProxyPort;
  net_config.proxy_host[0] = '\0';
  // setting_type is one below the stored proxy type; values from kProxyHttp up leave no proxy set.
  if (text.empty() || setting_type >= kProxyHttp) return;
  const size_t colon = text.rfind(u':');
  if (colon != std::u16string_view::npos) {
    // The port follows the last ':'; an unparsable or out-of-range port keeps 8000. For example,
    // "host:3128" gives port 3128 and host "host".
    const int port = std::atoi(wide_to_utf8(text.substr(colon + 1)).c_str());
    if (port > 0 && port <= 65535) net_config.proxy_port = uint16_t(port);
  }
  const std::string host = wide_to_utf8(trim_blanks(text.substr(0, colon)));
  copy_bounded(net_config.proxy_host, sizeof net_config.proxy_host, host.c_str());
  net_config.proxy_type = setting_type + 1u;
}

HttpRequest* http_get(std::string_view url, void* user_data, HttpDone on_done,
                      const HttpOptions& options) {
  // Callers must hold the engine lock.
  KE_ASSERT_ENGINE_LOCK();
  return new HttpRequest(url, user_data, on_done, options);
}

void http_cancel(HttpRequest* request) {
  KE_ASSERT_ENGINE_LOCK();
  // The release routine runs instead of on_done.
  request->cancel();
}

}  // namespace ke
