/*
 * Tests http_get end to end on the network loop, against a scripted local server, raw listening
 * sockets played by the test, and a resolver that knows one name. Each request reports through
 * record, which copies the error and body into an Outcome and frees the body. get runs the loop
 * until that callback and checks that the request left no socket behind. Cases cover bodies and
 * encodings, redirects, URL parsing, name and connection failures, four proxy kinds, time-outs,
 * progress, writing to files and releasing user data.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "net/error_text.h"
#include "net/rate.h"
#include "net/resolver.h"
#include "tests/http/gzip_util.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

using test::HttpServerReply;
using test::HttpServerRequest;
using test::TestHttpServer;

// What on_done received.
struct Outcome {
  int calls = 0;
  std::optional<std::string> error;  // UTF-8; nullopt: success
  bool has_body = false;
  std::string body;
  bool terminated = false;  // a NUL followed the body
  // Every value passed to the progress routine, in order.
  std::vector<uint32_t> progress;
  int released = 0;  // calls of the release routine
};

// The on_done routine. error is UTF-16 text, or null on success; a body, when given, is copied and
// then freed here with mem_free.
void record(void* user, const char16_t* error, uint8_t* body, uint32_t length) {
  auto* o = static_cast<Outcome*>(user);
  ++o->calls;
  if (error) o->error = wide_to_utf8(error);
  o->has_body = body != nullptr;
  if (body) {
    o->body.assign(reinterpret_cast<char*>(body), length);
    // body[length] is read, so the client must allocate one byte beyond the body.
    o->terminated = body[length] == 0;
  }
  mem_free(body);
}

void count_release(void* user) {
  ++static_cast<Outcome*>(user)->released;
}

void record_progress(uint32_t value, uint32_t percent, void* user) {
  (void)percent;
  // Only the value is kept; no test here checks the percent argument.
  static_cast<Outcome*>(user)->progress.push_back(value);
}

// Knows one name, tracker.test (127.0.0.1); every other name is not found.
class ScriptedResolver final : public SystemResolver {
 public:
  // count is cleared first so every failure reports zero addresses, and a max below 1 leaves no
  // room, so it is answered like an unknown name.
  int lookup_name(const char* host, uint32_t* addresses, int max, int* count) override {
    *count = 0;
    if (std::string(host) != "tracker.test" || max < 1) return kWsaHostNotFound;
    addresses[0] = test::kLoopback;
    *count = 1;
    return 0;
  }
  // Reverse lookups always report not found.
  int lookup_address(uint32_t, std::string*) override { return kWsaHostNotFound; }
};

class HttpClientTest : public test::LoopTest {
 protected:
  // Runs the request to its end; on_done must have been called exactly once.
  Outcome get(const std::string& url, const HttpOptions& options = {}) {
    Outcome o;
    http_get(url, &o, record, options);
    // run_until gets a limit of 2000 here. The extra pass lets the finished request's socket leave
    // the table before the count is compared with the base.
    EXPECT_TRUE(run_until([&] { return o.calls > 0; }, 2000)) << url;
    network_loop_pass(0);
    EXPECT_EQ(o.calls, 1) << url;
    EXPECT_EQ(socket_table.count, base_sockets_) << "the request left the table";
    return o;
  }
  void SetUp() override {
    LoopTest::SetUp();
    // The base is taken after the loop fixture's own sockets exist, so get can tell a leftover
    // request socket from fixture sockets.
    base_sockets_ = socket_table.count;
  }

  size_t base_sockets_ = 0;
};

std::string big(size_t n) {
  // Mostly 'x' with a letter every 997 bytes (at 997 it is 'a' + 9, 'j'), so a dropped, doubled or
  // moved block changes the text.
  std::string s(n, 'x');
  for (size_t i = 0; i < n; i += 997) s[i] = char('a' + i % 26);
  return s;
}

const std::string kBencoded = "d8:intervali1800e5:peers0:e";

HttpServerReply route(const TestHttpServer* self, const HttpServerRequest& r) {
  const std::string& t = r.target;
  auto plain = [](std::string bytes) { return HttpServerReply{std::move(bytes)}; };
  if (t == "/chunked") return plain(TestHttpServer::chunked_reply(200, {"hello", "abc"}));
  // The chunk size 100000005 is hex and does not fit in 32 bits. Cut to 32 bits it would read as 5
  // and match "hello", so the refusal shows the whole size is taken.
  if (t == "/chunk-overflow")
    return plain(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000005\r\nhello\r\n0\r\n\r\n");
  if (t == "/gzip")
    return plain(
        TestHttpServer::reply(200, test::gzip_member(kBencoded), "Content-Encoding: gzip\r\n"));
  if (t == "/gzip-named") {
    test::GzipFields f;
    f.name = "announce";
    return plain(TestHttpServer::chunked_reply(200, {test::gzip_member(kBencoded, f)},
                                               "Content-Encoding: gzip\r\n"));
  }
  // A megabyte of zeros packs small but must be refused by the unpacking size cap.
  if (t == "/bomb")
    return plain(TestHttpServer::reply(200, test::gzip_member(std::string(1 << 20, '\0')),
                                       "Content-Encoding: gzip\r\n"));
  if (t == "/missing") return plain(TestHttpServer::reply(404, "not here"));
  // identity is named as the transfer encoding, which the client refuses.
  if (t == "/identity") return plain("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nbody");
  // With no length and no chunking, the body runs until the server closes.
  if (t == "/until-close") return plain("HTTP/1.0 200 OK\r\nServer: t\r\n\r\n" + kBencoded);
  // One byte over kHttpMaxMemoryBody, once with a length and once until close; /just-fits is
  // exactly the limit.
  if (t == "/too-long") return plain(TestHttpServer::reply(200, big(kHttpMaxMemoryBody + 1)));
  if (t == "/too-long-until-close")
    return plain("HTTP/1.0 200 OK\r\n\r\n" + big(kHttpMaxMemoryBody + 1));
  if (t == "/just-fits") return plain(TestHttpServer::reply(200, big(kHttpMaxMemoryBody)));
  if (t == "/empty") return plain(TestHttpServer::reply(200, ""));
  // /hopN redirects N times, then answers.
  if (t.rfind("/hop", 0) == 0) {
    // Odd hop numbers answer 302 and even ones 301, each with an absolute Location on the same
    // server. /hop2 therefore follows two redirects, and /hop3 needs a third, which is refused.
    int n = std::stoi(t.substr(4));
    if (n == 0) return plain(TestHttpServer::reply(200, "arrived"));
    return plain(
        TestHttpServer::reply(n % 2 ? 302 : 301, "moved",
                              "Location: " + self->url("/hop" + std::to_string(n - 1)) + "\r\n"));
  }
  // A relative Location is not followed; the case table expects "invalid url".
  if (t == "/relative") return plain(TestHttpServer::reply(302, "", "Location: /hop0\r\n"));
  if (t == "/silent") return TestHttpServer::silent();
  // Any other target echoes its path.
  return plain(TestHttpServer::reply(200, "path " + t));
}

TEST_F(HttpClientTest, BodiesAndErrors) {
  TestHttpServer server([&](const HttpServerRequest& r) { return route(&server, r); });
  ASSERT_NE(server.port(), 0);
  struct Case {
    const char* path;
    std::optional<std::string> error;
    std::optional<std::string> body;  // nullopt: no body passed
  } cases[] = {
      {"/chunked", std::nullopt, "helloabc"},
      {"/chunk-overflow", "invalid http reply", std::nullopt},
      {"/gzip", std::nullopt, kBencoded},
      {"/gzip-named", std::nullopt, kBencoded},
      {"/bomb", "cant unzip", std::nullopt},
      {"/missing", "HTTP Error 404", "not here"},
      {"/identity", "invalid transfer encoding", std::nullopt},
      {"/until-close", std::nullopt, kBencoded},
      {"/empty", std::nullopt, ""},
      {"/too-long", "invalid http reply", std::nullopt},
      {"/too-long-until-close", "invalid http reply", std::nullopt},
      {"/just-fits", std::nullopt, big(kHttpMaxMemoryBody)},
      {"/hop1", std::nullopt, "arrived"},
      {"/hop2", std::nullopt, "arrived"},
      {"/hop3", "Too many redirects", std::nullopt},
      {"/relative", "invalid url", std::nullopt},
  };
  for (const Case& c : cases) {
    Outcome o = get(server.url(c.path));
    // A 404 still hands over its body along with the error, while refused replies pass no body at
    // all.
    EXPECT_EQ(o.error, c.error) << c.path;
    EXPECT_EQ(o.has_body, c.body.has_value()) << c.path;
    if (c.body && o.has_body) {
      EXPECT_TRUE(o.body == *c.body) << c.path << ": " << o.body.size() << " bytes";
      EXPECT_TRUE(o.terminated) << c.path;
    }
  }
}

TEST_F(HttpClientTest, RequestCarriesUrlParts) {
  TestHttpServer server(
      [](const HttpServerRequest&) { return HttpServerReply{TestHttpServer::reply(200, "ok")}; });
  std::string port = std::to_string(server.port());
  // The user:pw part becomes an Authorization header and is kept out of the Host header; the
  // scheme matches in any letter case.
  EXPECT_EQ(get("http://user:pw@127.0.0.1:" + port + "/a?b").error, std::nullopt);
  EXPECT_EQ(get("HTTP://127.0.0.1:" + port).error, std::nullopt);
  std::vector<HttpServerRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The whole head is compared byte for byte, so header order and exact values are part of what is
  // tested.
  EXPECT_EQ(seen[0].head, "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nUser-Agent: Kestrune/131B\r\nAccept-Encoding: gzip\r\n"
                              "Authorization: Basic dXNlcjpwdw==\r\n\r\n");
  // An empty path is sent as "/", and a URL without credentials sends no Authorization.
  EXPECT_EQ(seen[1].target, "/");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
}

TEST(HttpUrl, Parts) {
  HttpUrl u;
  ASSERT_TRUE(parse_http_url("http://user:pw@10.0.0.1:81/a?b", &u));
  EXPECT_EQ(u.host, "10.0.0.1");
  EXPECT_EQ(u.port, 81);
  EXPECT_EQ(u.path, "/a?b");
  EXPECT_EQ(u.auth, "dXNlcjpwdw==");
  // Without a port the default is 80, and the parsed path stays empty even though the request line
  // uses "/".
  ASSERT_TRUE(parse_http_url("HtTp://tracker.test", &u));
  EXPECT_EQ(u.host, "tracker.test");
  EXPECT_EQ(u.port, 80);
  EXPECT_EQ(u.path, "");
  EXPECT_EQ(u.auth, "");
  ASSERT_TRUE(parse_http_url("http://a@b@host/x@y", &u));  // the last '@' of the host part
  EXPECT_EQ(u.host, "host");
  EXPECT_EQ(u.path, "/x@y");
  // Refused: other schemes, a missing host, a port that is empty, 0, above 65535 or not all
  // digits, user info with no host, a line break in the path, and a bare path.
  for (const char* bad :
       {"https://host/", "ftp://host", "http://", "http:///path", "http://host:/", "http://host:0/",
        "http://host:65536/", "http://host:8o/", "http://user@/", "http://host/a\r\nX: y", "/path"})
    EXPECT_FALSE(parse_http_url(bad, &u)) << bad;
}

TEST_F(HttpClientTest, ConnectionFailures) {
  ScriptedResolver names;
  // The scripted resolver replaces the system one, so names resolve without DNS.
  resolver_shutdown();
  ASSERT_EQ(resolver_init(&names), 0);
  uint16_t closed_port = 0;
  // A port taken by a listener that is then closed gives a port where connecting is refused.
  int fd = listen_peer(&closed_port);
  socket_close(fd);  // nothing listens there any more
  forget_peer(fd);
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/";

  EXPECT_EQ(get("http://nowhere.test/").error, "hostname not found");
  // The refusal text is what error_text gives for kWsaConnRefused, converted to UTF-8.
  EXPECT_EQ(get(refused).error, wide_to_utf8(error_text(kWsaConnRefused)));
  EXPECT_EQ(get("ftp://127.0.0.1/").error, "invalid url");

  TestHttpServer server([](const HttpServerRequest& r) {
    return HttpServerReply{TestHttpServer::reply(200, "named " + r.header("Host"))};
  });
  // tracker.test resolves to loopback, and the Host header keeps the name and port as written in
  // the URL.
  Outcome named = get("http://tracker.test:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(named.error, std::nullopt);
  EXPECT_EQ(named.body, "named tracker.test:" + std::to_string(server.port()));

  // Through a proxy the same failure carries the proxy prefix.
  for (uint32_t kind : {kProxySocks4, kProxySocks5, kProxyHttpConnect, kProxyHttp}) {
    // Each proxy kind points at the refused port, so the failure happens on the proxy connection.
    net_config.proxy_type = kind;
    std::snprintf(net_config.proxy_host, sizeof net_config.proxy_host, "127.0.0.1");
    net_config.proxy_port = closed_port;
    EXPECT_EQ(get(server.url("/")).error,
              "Proxy error: " + wide_to_utf8(error_text(kWsaConnRefused)))
        << kind;
  }
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  TestHttpServer server([](const HttpServerRequest&) { return TestHttpServer::silent(); });
  test::FakeClock clock;
  network_loop_begin();
  Outcome o;
  HttpOptions options;
  options.progress = record_progress;
  http_get(server.url("/"), &o, record, options);
  // Waiting until the server holds the request measures the time-out from a request already sent.
  ASSERT_TRUE(run_until([&] { return server.requests().size() == 1; }));
  // Time moves one second per pass; the request gives up after 60 of them.
  for (int i = 0; i < 70 && o.calls == 0; ++i) {
    clock.advance_seconds(1);
    network_loop_pass(0);
  }
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.error, "offline (timed out)");
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 59u);  // 60 minus the countdown before its last step
}

// A proxy played by the test: each step reads what the client must send and answers.
TEST_F(HttpClientTest, ProxyConversations) {
  const std::string target = "http://127.0.0.1:6881/x";
  const std::string port_ip("\x1A\xE1\x7F\x00\x00\x01", 6);  // 6881, 127.0.0.1
  const std::string get_line =
      "GET /x HTTP/1.1\r\nHost: 127.0.0.1:6881\r\nUser-Agent: Kestrune/131B\r\n"
      "Accept-Encoding: gzip\r\n\r\n";
  const std::string ok_reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // Built from port_ip with the parts swapped: substr(2) is the four address bytes and substr(0,
  // 2) the port.
  const std::string socks5_connect =
      std::string("\x05\x01\x00\x01", 4) + port_ip.substr(2) + port_ip.substr(0, 2);
  const std::string socks5_ok("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  const std::string tunnel = "CONNECT 127.0.0.1:6881 HTTP/1.0\r\n\r\n";
  // The exact bytes the client must send, then the bytes the proxy answers with.
  struct Step {
    std::string expect, answer;
  };
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<Step> steps;
    std::optional<std::string> error;
  } cases[] = {
      {"socks4 granted",
       kProxySocks4,
       {{std::string("\x04\x01", 2) + port_ip + std::string(1, '\0'),
         std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8)},
        {get_line, ok_reply}},
       std::nullopt},
      {"socks4 refused",
       kProxySocks4,
       {{std::string("\x04\x01", 2) + port_ip + std::string(1, '\0'),
         std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8)}},
       "Bad proxy reply"},
      {"socks5 granted",
       kProxySocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {socks5_connect, socks5_ok},
        {get_line, ok_reply}},
       std::nullopt},
      {"socks5 wants authentication",
       kProxySocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x02", 2)}},
       "Bad proxy reply"},
      {"socks5 connect refused",
       kProxySocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {socks5_connect, std::string("\x05\x05") + socks5_ok.substr(2)}},
       "Proxy connect error 5"},
      {"socks5 wrong version",
       kProxySocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {socks5_connect, std::string("\x04") + socks5_ok.substr(1)}},
       "Bad proxy reply 2"},
      {"tunnel granted",
       kProxyHttpConnect,
       {{tunnel, "HTTP/1.0 200 Connection established\r\nProxy-agent: t\r\n\r\n"},
        {get_line, ok_reply}},
       std::nullopt},
      {"tunnel gateway time-out",
       kProxyHttpConnect,
       {{tunnel, "HTTP/1.0 504 Gateway Time-out\r\n\r\n"}},
       "Proxy connect error 504"},
      {"tunnel forbidden",
       kProxyHttpConnect,
       {{tunnel, "HTTP/1.0 403 Forbidden\r\n\r\n"}},
       "Bad proxy reply 2"},
      {"tunnel not http", kProxyHttpConnect, {{tunnel, "SSH-2.0\r\n"}}, "Bad proxy reply"},
      {"http proxy",
       kProxyHttp,
       {{"GET " + target + " HTTP/1.1" + get_line.substr(get_line.find("\r\n")), ok_reply}},
       std::nullopt},
  };
  // Each case gets a fresh listener acting as the proxy, and net_config points the client at it
  // before the request starts.
  for (const Case& c : cases) {
    uint16_t port = 0;
    int listener = listen_peer(&port);
    net_config.proxy_type = c.kind;
    std::snprintf(net_config.proxy_host, sizeof net_config.proxy_host, "127.0.0.1");
    net_config.proxy_port = port;
    Outcome o;
    http_get(target, &o, record, {});
    int fd = kNoSocket;
    ASSERT_TRUE(run_until([&] {
      return (fd = socket_accept(listener, nullptr, nullptr)) != kNoSocket;
    })) << c.what;
    add_peer(fd);
    for (const Step& step : c.steps) {
      // Reading exactly the expected length checks the client's bytes without waiting for data the
      // step does not expect.
      EXPECT_EQ(peer_read(fd, step.expect.size()), step.expect) << c.what;
      peer_send(fd, step.answer);
    }
    // The cases map answers to texts: a refused socks4 reply or a non-HTTP tunnel answer gives
    // "Bad proxy reply", and a socks5 reply code or a 504 tunnel answer becomes "Proxy connect
    // error" with that number. The plain http proxy sends the absolute URL in its request line.
    ASSERT_TRUE(run_until([&] { return o.calls > 0; })) << c.what;
    EXPECT_EQ(o.error, c.error) << c.what;
    if (!c.error) {
      EXPECT_EQ(o.body, "ok") << c.what;
    }
  }
}

TEST_F(HttpClientTest, ProgressFollowsABodyOfKnownLength) {
  uint16_t port = 0;
  int listener = listen_peer(&port);
  test::FakeClock clock;
  network_loop_begin();
  Outcome o;
  HttpOptions options;
  options.progress = record_progress;
  std::string host = "127.0.0.1:" + std::to_string(port);
  http_get("http://" + host + "/", &o, record, options);
  int fd = kNoSocket;
  ASSERT_TRUE(
      run_until([&] { return (fd = socket_accept(listener, nullptr, nullptr)) != kNoSocket; }));
  add_peer(fd);
  std::string request = "GET / HTTP/1.1\r\nHost: " + host +
                        "\r\nUser-Agent: Kestrune/131B\r\nAccept-Encoding: gzip\r\n\r\n";
  // The request is read in full before the clock moves, so the first progress report comes while
  // no body has arrived.
  EXPECT_EQ(peer_read(fd, request.size()), request);
  clock.advance_seconds(1);
  network_loop_pass(10);
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), 0u);  // no body yet: 60 minus the countdown, still 60

  // Content-Length 200 with 50 bytes sent: progress becomes 50 * 100 / 200 = 25.
  peer_send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(50, 'a'));
  // Advances fake time for at most 20 seconds until a report of 25 arrives.
  for (int i = 0; i < 20 && o.progress.back() != 25; ++i) {
    clock.advance_seconds(1);
    network_loop_pass(10);
  }
  EXPECT_EQ(o.progress.back(), 25u);  // a quarter of the body has come
  // The remaining 150 bytes complete the 200-byte body and end the request.
  peer_send(fd, std::string(150, 'b'));
  ASSERT_TRUE(run_until([&] { return o.calls > 0; }));
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.body.size(), 200u);
}

class HttpFileTest : public HttpClientTest {
 protected:
  test::TempDir tmp;
};

TEST_F(HttpFileTest, BodiesGoToTheTargetFile) {
  std::string payload = big(100000);
  TestHttpServer server([&](const HttpServerRequest& r) {
    if (r.target == "/length") return HttpServerReply{TestHttpServer::reply(200, payload)};
    if (r.target == "/chunked")
      return HttpServerReply{
          TestHttpServer::chunked_reply(200, {payload.substr(0, 5), payload.substr(5)})};
    if (r.target == "/gzip")
      return HttpServerReply{
          TestHttpServer::reply(200, test::gzip_member(payload), "Content-Encoding: gzip\r\n")};
    if (r.target == "/gzip-chunked") {
      std::string packed = test::gzip_member(payload);
      return HttpServerReply{TestHttpServer::chunked_reply(
          200, {packed.substr(0, 10), packed.substr(10)}, "Content-Encoding: gzip\r\n")};
    }
    // No length on a 1.1 status: the body still ends at connection close.
    if (r.target == "/until-close") return HttpServerReply{"HTTP/1.1 200 OK\r\n\r\n" + payload};
    if (r.target == "/moved")
      return HttpServerReply{
          TestHttpServer::reply(302, "", "Location: " + server.url("/length") + "\r\n")};
    // Any other target, here /forbidden, answers 403 with the payload as its body.
    return HttpServerReply{TestHttpServer::reply(403, payload)};
  });
  struct Case {
    const char* path;
    std::optional<std::string> error;
  } cases[] = {
      {"/length", std::nullopt},
      {"/chunked", std::nullopt},
      {"/gzip", std::nullopt},
      {"/until-close", std::nullopt},
      {"/moved", std::nullopt},
      {"/forbidden", "HTTP Error 403"},
      // A chunked gzip body is unpacked into the file like any other gzip body.
      {"/gzip-chunked", std::nullopt},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    options.target = tmp.wfile(std::string(c.path + 1) + ".torrent");
    Outcome o = get(server.url(c.path), options);
    EXPECT_EQ(o.error, c.error) << c.path;
    // With a target file, on_done gets no body, and the file holds the payload even for the 403
    // answer.
    EXPECT_FALSE(o.has_body) << c.path;
    EXPECT_TRUE(tmp.read(std::string(c.path + 1) + ".torrent") == payload) << c.path;
  }

  HttpOptions nowhere;
  // A folder that does not exist makes opening the target file fail.
  nowhere.target = tmp.wfile("no/such/folder/file");
  EXPECT_EQ(get(server.url("/length"), nowhere).error, "can't open file");
  HttpOptions full;
  full.target = u"/dev/full";  // every write fails with "no space left"
  // Plain, chunked and gzip bodies each report the write failure.
  for (const char* path : {"/length", "/chunked", "/gzip"})
    EXPECT_EQ(get(server.url(path), full).error, "unable to write to file") << path;
}

// A request that never completes hands its user data to the release routine exactly once,
// whether it is cancelled or dropped when the network core shuts down (the exit routine);
// a completed one never does.
TEST_F(HttpFileTest, UnfinishedRequestsReleaseTheirUserData) {
  TestHttpServer server([](const HttpServerRequest& r) {
    if (r.target == "/answer") return HttpServerReply{TestHttpServer::reply(200, "ok")};
    return TestHttpServer::silent();
  });
  HttpOptions options;
  options.release = count_release;
  // A request that completes never calls the release routine.
  Outcome finished = get(server.url("/answer"), options);
  EXPECT_EQ(finished.released, 0);

  Outcome cancelled, dropped;
  // Only the cancelled request writes to a file; target is cleared so the dropped request keeps
  // its body in memory.
  options.target = tmp.wfile("partial");
  HttpRequest* r = http_get(server.url("/"), &cancelled, record, options);
  options.target.clear();
  http_get(server.url("/"), &dropped, record, options);
  // Three requests at the server: the finished one and the two left silent.
  ASSERT_TRUE(run_until([&] { return server.requests().size() == 3; }));
  http_cancel(r);
  // http_cancel calls the release routine at once, before any further loop pass.
  EXPECT_EQ(cancelled.released, 1);
  // Afterwards only the dropped request still holds a socket, one above the base.
  run_until([&] { return socket_table.count == base_sockets_ + 1; });
  EXPECT_EQ(socket_table.count, base_sockets_ + 1);
  // Cancelling leaves the partial target file in place.
  EXPECT_TRUE(tmp.exists("partial"));
  EXPECT_EQ(dropped.released, 0);

  // The engine lock is released before network_core_shutdown, which drops the remaining request
  // and calls its release routine.
  engine_unlock();
  network_core_shutdown();
  EXPECT_EQ(dropped.released, 1);
  // Neither unfinished request ever reached on_done.
  for (const Outcome* o : {&cancelled, &dropped}) {
    EXPECT_EQ(o->calls, 0);
    EXPECT_EQ(o->released, 1);
  }
  // Restarts the core and takes the lock again for the fixture's teardown.
  ASSERT_EQ(network_core_init(), 0);
  engine_lock();
}

TEST(HttpProxySetting, FromTheSettings) {
  struct Case {
    uint8_t type;
    const char16_t* proxy;
    uint32_t kind;
    const char* host;
    uint16_t port;
  };
  // Types 0 to 3 choose socks4, socks5, a CONNECT tunnel and a plain http proxy, and type 4 gives
  // none. Spaces are trimmed, a missing or out-of-range port falls back to 8000, and blank text
  // means no proxy.
  const Case cases[] = {
      {1, u" proxy.example:1080 ", kProxySocks5, "proxy.example", 1080},
      {0, u"10.0.0.1", kProxySocks4, "10.0.0.1", 8000},
      {3, u"p:80", kProxyHttp, "p", 80},
      {2, u"p:99999", kProxyHttpConnect, "p", 8000},
      {1, u"  ", kProxyNone, "", 8000},
      {4, u"p:80", kProxyNone, "", 8000},
  };
  for (const Case& c : cases) {
    apply_proxy_setting(c.type, c.proxy);
    EXPECT_EQ(net_config.proxy_type, c.kind) << wide_to_utf8(c.proxy);
    EXPECT_STREQ(net_config.proxy_host, c.host) << wide_to_utf8(c.proxy);
    EXPECT_EQ(net_config.proxy_port, c.port) << wide_to_utf8(c.proxy);
  }
  apply_proxy_setting(0, u"");
}

}  // namespace
}  // namespace ke
