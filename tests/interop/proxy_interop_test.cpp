// The HTTP client through real proxies on 127.0.0.1: microsocks (SOCKS5), dante (SOCKS4 and
// SOCKS5) and tinyproxy (HTTP CONNECT and plain HTTP proxy), each in front of the tests'
// own HTTP server. A case is skipped when its proxy program is not installed.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "http/http_client.h"
#include "net/rate.h"
#include "tests/interop/daemon.h"
#include "tests/interop/interop_util.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

using test::Daemon;
using test::free_port;
using test::HttpServerReply;
using test::HttpServerRequest;
using test::TestHttpServer;
using test::wait_listening;

struct Outcome {
  int calls = 0;
  std::optional<std::string> error;
  std::string body;
};

// Callback handed to http_get, with `user` being the Outcome passed alongside it. It counts each
// call, so a test can tell one reply from several. It copies exactly `length` bytes of the body,
// which need not end in a NUL.
void record(void* user, const char16_t* error, uint8_t* body, uint32_t length) {
  auto* o = static_cast<Outcome*>(user);
  ++o->calls;
  if (error) o->error = wide_to_utf8(error);
  if (body) o->body.assign(reinterpret_cast<char*>(body), length);
  // The body buffer passes to this callback, which releases it here; the copy above must come
  // first.
  mem_free(body);
}

class ProxyInterop : public test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // The reply is chunked and made of three pieces, the last being the request target. The body
    // therefore shows both that chunks were joined and that the target reached the server
    // unchanged: for /announce?x=1 it reads "through the proxy /announce?x=1".
    server_.emplace([](const HttpServerRequest& r) {
      return HttpServerReply{
          TestHttpServer::chunked_reply(200, {"through ", "the proxy ", r.target})};
    });
    // A port of 0 means the server did not bind, so the test stops before any proxy is started.
    ASSERT_NE(server_->port(), 0);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the server goes before the loop it was set up
    // after.
    server_.reset();
    LoopTest::TearDown();
  }

  // The GET of /announce?x=1 through the proxy of that kind at 127.0.0.1:port.
  Outcome get_through(uint32_t kind, uint16_t port) {
    // These are global settings that persist after the call, so each call sets all three fields. A
    // later call in the same test switches the proxy kind.
    net_config.proxy_type = kind;
    std::snprintf(net_config.proxy_host, sizeof net_config.proxy_host, "127.0.0.1");
    net_config.proxy_port = port;
    Outcome o;
    http_get(server_->url("/announce?x=1"), &o, record);
    // Runs the loop until the callback has fired or the limit of 1500 passes. On timeout only the
    // expectation fails and `o` is still returned, so expect_fetched reports what is missing.
    EXPECT_TRUE(run_until([&] { return o.calls > 0; }, 1500));
    return o;
  }

  void expect_fetched(const Outcome& o) {
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.error, std::nullopt);
    EXPECT_EQ(o.body, "through the proxy /announce?x=1");
    // The ASSERT ends only this helper. It guards the back() call below against an empty request
    // list.
    ASSERT_FALSE(server_->requests().empty());
    // The newest request the server saw must carry the client's User-Agent, so the proxy forwarded
    // the request headers.
    EXPECT_EQ(server_->requests().back().header("User-Agent"), "Kestrune/131B");
  }

  // Optional, so that SetUp can build the server after LoopTest::SetUp and TearDown can destroy it
  // before LoopTest::TearDown.
  std::optional<TestHttpServer> server_;
  test::TempDir tmp_;
};

TEST_F(ProxyInterop, MicrosocksSocks5) {
  if (test::find_program("microsocks").empty()) GTEST_SKIP() << "microsocks not installed";
  uint16_t port = free_port();
  Daemon proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)},
               tmp_.file("microsocks.log"));
  // The request is sent only once the proxy accepts connections on the port it was given.
  ASSERT_TRUE(wait_listening(port));
  expect_fetched(get_through(kProxySocks5, port));
}

TEST_F(ProxyInterop, DanteSocks4AndSocks5) {
  if (test::find_program("danted").empty()) GTEST_SKIP() << "danted not installed";
  if (geteuid() != 0) GTEST_SKIP() << "danted's configuration here needs root";
  uint16_t port = free_port();
  tmp_.write("danted.conf",
             "logoutput: stderr\n"
             "internal: 127.0.0.1 port = " +
                 std::to_string(port) +
                 "\n"
                 "external: lo\n"
                 "socksmethod: none\n"
                 "clientmethod: none\n"
                 "user.privileged: root\n"
                 "user.unprivileged: nobody\n"
                 "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                 "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n");
  Daemon proxy({"danted", "-f", tmp_.file("danted.conf")}, tmp_.file("danted.log"));
  ASSERT_TRUE(wait_listening(port)) << tmp_.read("danted.log");
  // Both kinds go through one daemon. Since expect_fetched reads the newest request, each check
  // sees its own fetch.
  expect_fetched(get_through(kProxySocks4, port));
  expect_fetched(get_through(kProxySocks5, port));
}

TEST_F(ProxyInterop, TinyproxyConnectAndPlain) {
  if (test::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy not installed";
  uint16_t port = free_port();
  // ConnectPort admits CONNECT only to the test server's port, so the CONNECT case below is
  // allowed.
  tmp_.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                   "\n"
                                   "Listen 127.0.0.1\n"
                                   "Allow 127.0.0.1\n"
                                   "ConnectPort " +
                                   std::to_string(server_->port()) +
                                   "\n"
                                   "MaxClients 10\n");
  Daemon proxy({"tinyproxy", "-d", "-c", tmp_.file("tinyproxy.conf")}, tmp_.file("tinyproxy.log"));
  ASSERT_TRUE(wait_listening(port)) << tmp_.read("tinyproxy.log");
  // CONNECT first, plain last, so requests().back() below is the one the plain proxy forwarded.
  expect_fetched(get_through(kProxyHttpConnect, port));
  expect_fetched(get_through(kProxyHttp, port));
  // The plain proxy forwards our absolute-form request as an ordinary one.
  EXPECT_EQ(server_->requests().back().target, "/announce?x=1");
}

}  // namespace
}  // namespace ke
