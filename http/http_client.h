// The HTTP client: one GET of an http:// URL per HttpRequest, directly or through a SOCKS4,
// SOCKS5, HTTP CONNECT or plain HTTP proxy, following up to two redirects, with the body
// delivered in memory (gzip unpacked) or written to a target file.
//
// An HttpRequest is a stream socket of the network core: it lives in the socket table from
// http_get until the loop removes it after it finished or was cancelled. Its completion
// routine runs exactly once per request that is not cancelled, on the network thread with
// engine_lock held; after that (or after http_cancel) the caller must forget the pointer.
//
// Threads: http_get and http_cancel on the network thread, or on any thread that holds
// engine_lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/memory.h"
#include "http/http_reply.h"
#include "net/socket.h"

namespace ke {

// Proxy kinds (NetConfig::proxy_type).
enum : uint32_t {
  kProxyNone = 0,
  kProxySocks4 = 1,
  kProxySocks5 = 2,
  kProxyHttpConnect = 3,
  kProxyHttp = 4,
};

// A body kept in memory may not pass this size: a tracker or a feed cannot make us buffer
// more. Bodies written to a target file have no limit.
inline constexpr uint32_t kHttpMaxMemoryBody = 8u << 20;
// Seconds a request may take before it times out; while a chunked body arrives in memory
// each finished chunk gives it kHttpChunkSeconds again, and while a body is written to a
// file the count rests until kHttpWriteGraceSeconds pass without a write.
inline constexpr uint8_t kHttpTimeoutSeconds = 60;
inline constexpr uint8_t kHttpChunkSeconds = 20;
inline constexpr uint8_t kHttpWriteGraceSeconds = 20;

// Completion. error: null on success (status 200), else the failure's text (valid only
// during the call). Without a target file, body holds `length` bytes and one NUL after them,
// and belongs to the receiver (mem_free); a reply with another status than 200 passes its
// body too, with the text "HTTP Error %d". A failure before a body passes null and 0. With a
// target file, body is null and length 0: the file holds the body.
using HttpDone = void (*)(void* user_data, const char16_t* error, uint8_t* body, uint32_t length);
// Runs instead of the completion when a request ends without completing: cancelled with
// http_cancel, or dropped when the network core shuts down (the exit routine). It frees
// what user_data holds; the request is gone by then.
using HttpRelease = void (*)(void* user_data);
// Once a second while the request runs: while a body of known length arrives, value is the
// share received in percent; otherwise the seconds the request has been waiting. percent is
// value limited to 0..100.
using HttpProgress = void (*)(uint32_t value, uint32_t percent, void* user_data);

struct HttpOptions {
  HttpProgress progress = nullptr;
  HttpRelease release = nullptr;
  std::u16string target;  // write the body into this file (created or truncated); empty: none
};

// The parts of an http:// URL (the scheme compared without regard to case).
struct HttpUrl {
  std::string host;  // as written, without user info and port
  std::string path;  // from the first '/' after the host; empty means "/"
  std::string auth;  // Base64 of the user info (everything before '@'); empty when none
  uint16_t port = 80;
};

// False for anything but an http:// URL with a host and, if given, a port 1..65535, and for
// URLs holding control characters (they would end up inside the request's lines).
[[nodiscard]] bool parse_http_url(std::string_view url, HttpUrl* out);

// Protocol states (proto_state). The error state is kHttpDirectError for a direct
// connection and kHttpProxyError once a proxy is involved.
enum : uint16_t {
  kHttpStart = 0,    // check the URL, open the target file
  kHttpConnect = 1,  // arm the timer; resolve the host or connect to an HTTP proxy
  kHttpDirectError = 2,
  kHttpProxyError = 3,
  kHttpResolved = 4,     // connect to the host or to a tunnelling proxy
  kHttpSendRequest = 5,  // send the GET
  kHttpSocks4Send = 6,
  kHttpSocks5Send = 7,
  kHttpTunnelSend = 8,   // HTTP CONNECT
  kHttpSendProxied = 9,  // send the GET to an HTTP proxy
  kHttpSocks4Reply = 10,
  kHttpSocks5Method = 11,
  kHttpSocks5Reply = 12,
  kHttpTunnelReply = 13,
  kHttpTunnelHeaders = 14,
  kHttpReply = 15,  // status line, headers and body through `reply`
};

class HttpRequest final : public StreamSocket {
 public:
  HttpRequest(std::string_view url, void* user_data, HttpDone on_done, const HttpOptions& options);
  ~HttpRequest() override;

  void on_timer() override;
  [[nodiscard]] bool process() override;

  // Ends the request without calling on_done: the target file is closed, the release
  // routine runs and the connection goes.
  void cancel();

  std::string url;
  HttpUrl where;          // from url; host empty when the URL is not usable
  HttpReplyReader reply;  // status, content_length, chunked, gzip, location, chunk framing
  uint8_t countdown = kHttpTimeoutSeconds;
  uint8_t redirects = 0;
  ByteBuffer body;                   // the body gathered in memory
  uint32_t proxy_type = kProxyNone;  // in force when the request started
  std::string proxy_host;
  uint16_t proxy_port = 0;
  uint32_t ip = 0;  // the resolved address of the host
  void* user_data = nullptr;
  HttpDone on_done = nullptr;
  HttpProgress progress = nullptr;
  HttpRelease release = nullptr;  // cleared once on_done or release has run
  std::u16string target_path;
  int target_fd = -1;
  bool to_file = false;     // the body goes straight to the target file
  uint8_t write_grace = 0;  // seconds the countdown still rests after a file write
  uint64_t received = 0;    // body bytes taken from the reply so far

 private:
  bool start();
  bool connect_first();
  bool connect_resolved();
  bool send_request();
  bool socks4_reply();
  bool socks5_method();
  bool socks5_reply();
  bool tunnel_reply();
  bool tunnel_headers();
  bool read_reply();
  bool on_head();
  bool take_body(const uint8_t* bytes, size_t n);
  bool finish();
  bool deliver_gzip(const char16_t* status_text);
  bool redirect();
  // The line of a proxy's reply, or null (also when a too long line failed the request).
  char* proxy_line(size_t* length);
  void report_progress();
  [[nodiscard]] const char16_t* status_error(int number) const;
  // Calls on_done once (closing the target file first), then closes the connection.
  void done(const char16_t* error, uint8_t* bytes, uint32_t length);
  bool fail(const char16_t* error);
  void close_target();
  // Runs the release routine once, when neither it nor on_done has run.
  void release_user_data();

  static void on_host_resolved(void* context, uint32_t arg, int error, const char* name,
                               uint32_t address);
};

// The proxy of later requests from the `proxy_type` and `proxy` settings: with `proxy`
// empty none, otherwise the kind setting_type + 1 (0 SOCKS4, 1 SOCKS5, 2 HTTP CONNECT,
// 3 HTTP proxy) at "host:port" (port 8000 without a colon). Engine lock.
void apply_proxy_setting(uint8_t setting_type, std::u16string_view proxy);

// Starts a GET of `url`; the loop runs it. Never null: a URL that cannot be used fails
// through on_done with "invalid url".
HttpRequest* http_get(std::string_view url, void* user_data, HttpDone on_done,
                      const HttpOptions& options = {});
// Cancels a request whose on_done has not run yet; on_done will not run, its release
// routine does.
void http_cancel(HttpRequest* request);

}  // namespace ke
