// What the feed tests' HTTP server sends: the RSS fixtures of tests/data/rss/ (the gzip one
// packed, "HOST" replaced by the server's address) and, for /t/STEM.torrent, a small
// single-file torrent named STEM.
#pragma once

#include <string>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "tests/http/gzip_util.h"
#include "tests/support/test_http_server.h"

namespace ke::test {

// Builds the path as the rss folder under KESTRUNE_TEST_DATA plus the given file name, widens it
// with u16, and returns the file's bytes.
inline std::string rss_fixture(const std::string& name) {
  return read_whole_file(u16(std::string(KESTRUNE_TEST_DATA "/rss/") + name)).data;
}

inline std::string torrent_named(const std::string& name) {
  BencValue top;
  benc_make_dict(&top);
  benc_set_string(dict_set(&top, "announce"), "http://127.0.0.1:1/announce");
  BencValue* info = dict_set(&top, "info");
  benc_make_dict(info);
  benc_set_int(dict_set(info, "length"), 1000);
  benc_set_string(dict_set(info, "name"), name);
  benc_set_int(dict_set(info, "piece length"), 16384);
  benc_set_string(dict_set(info, "pieces"), std::string(20, 'h'));
  return bencode(top);
}

inline std::string replace_host(std::string text, const std::string& host) {
  // Each round searches again from the start of the text; 4 is the length of "HOST".
  for (size_t at; (at = text.find("HOST")) != std::string::npos;) text.replace(at, 4, host);
  return text;
}

// port is this server's own port, so links inside the fixtures point back at the same server.
inline HttpServerReply serve_feed_fixtures(const HttpServerRequest& r, uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // name + 1 skips the leading slash, so target "/plain.xml" reads fixture "plain.xml".
  for (const char* name : {"/plain.xml", "/enclosures.xml", "/malformed.xml"})
    if (r.target == name)
      return {TestHttpServer::reply(200, replace_host(rss_fixture(name + 1), host))};
  // The host is replaced before packing, and the reply says Content-Encoding: gzip so the client
  // has to unpack the body.
  if (r.target == "/gzip.xml")
    return {TestHttpServer::reply(200, gzip_member(replace_host(rss_fixture("gzip.xml"), host)),
                                  "Content-Encoding: gzip\r\n")};
  const std::string prefix = "/t/", suffix = ".torrent";
  // Example: "/t/Show.S01E01.torrent" is 22 characters, so the substring takes 22 − 3 − 8 = 11
  // characters after "/t/", giving the name "Show.S01E01".
  if (r.target.starts_with(prefix) && r.target.ends_with(suffix))
    return {TestHttpServer::reply(
        200, torrent_named(
                 r.target.substr(prefix.size(), r.target.size() - prefix.size() - suffix.size())))};
  return {TestHttpServer::reply(404, "no")};
}

}  // namespace ke::test
