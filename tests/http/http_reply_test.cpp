/*
 * Tests for the HTTP reply parser: the single-line parsers for status lines, header lines and
 * chunk-size lines, then the incremental HttpReplyReader. The helper read_all feeds a reply into a
 * ByteChain piece by piece and keeps calling step until the reader needs more input than remains,
 * finishes or fails. Every framing case is replayed with one-byte, seven-byte and whole-reply
 * pieces, so the result cannot depend on where input breaks fall. A final test checks that
 * overlong lines and heads are rejected rather than buffered without limit.
 */
#include "http/http_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "net/byte_chain.h"

namespace ke {
namespace {

TEST(HttpReply, StatusLines) {
  // The status is compared only when ok is true. A numeric field that is not digits, such as
  // "abc", is still accepted with status 0, and an extra space before the code is tolerated. A
  // missing code, a version other than 1.0 or 1.1, and a code too large to fit are refused.
  struct Case {
    const char* line;
    bool ok;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK", true, 200},
      {"HTTP/1.0 404", true, 404},
      {"HTTP/1.1  302 Found", true, 302},
      {"HTTP/1.1 abc", true, 0},
      {"HTTP/1.1", false, 0},
      {"HTTP/1.1 ", false, 0},
      {"HTTP/2 200 OK", false, 0},
      {"ICY 200 OK", false, 0},
      {"HTTP/1.1 99999999999", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a parser that never writes the status fails the comparison instead of
    // matching a zero case.
    int status = -1;
    EXPECT_EQ(parse_status_line(c.line, &status), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(status, c.status) << c.line;
    }
  }
}

TEST(HttpReply, HeaderLines) {
  // One head is reused throughout, so each valid line only sets its own field and the later
  // rejected lines run against a head that is already filled in.
  HttpReplyHead head;
  // Header names match regardless of case.
  EXPECT_EQ(parse_header_line("content-LENGTH: 42", head), HttpReplyError::kNone);
  EXPECT_EQ(head.content_length, 42);
  EXPECT_EQ(parse_header_line("Content-Encoding: gzip", head), HttpReplyError::kNone);
  EXPECT_TRUE(head.gzip);
  EXPECT_EQ(parse_header_line("Location: http://a/b", head), HttpReplyError::kNone);
  EXPECT_EQ(head.location, "http://a/b");
  EXPECT_EQ(parse_header_line("Transfer-Encoding: chunked", head), HttpReplyError::kNone);
  EXPECT_TRUE(head.chunked);
  // A line with no colon and an unknown header are both skipped without error.
  EXPECT_EQ(parse_header_line("no colon here", head), HttpReplyError::kNone);
  EXPECT_EQ(parse_header_line("X-Other: 1", head), HttpReplyError::kNone);

  // Only a plain "chunked" value is accepted; any other coding, including a list that ends in
  // chunked, gives kInvalidTransferEncoding.
  for (const char* te : {"Transfer-Encoding: identity", "Transfer-Encoding: gzip, chunked"})
    EXPECT_EQ(parse_header_line(te, head), HttpReplyError::kInvalidTransferEncoding) << te;
  // A negative value, trailing junk, an empty value or a number too large to fit all give
  // kInvalidReply.
  for (const char* cl : {"Content-Length: -1", "Content-Length: 12x",
                         "Content-Length:", "Content-Length: 99999999999999999999999"})
    EXPECT_EQ(parse_header_line(cl, head), HttpReplyError::kInvalidReply) << cl;
}

TEST(HttpReply, ChunkSizeLines) {
  // Sizes are hex in either case, and anything after ';' is ignored. Leading zeros do not count
  // toward the limit: "00000000010" is eleven digits but yields 16. Nine significant digits
  // ("100000000") exceed 32 bits and are refused.
  struct Case {
    const char* line;
    bool ok;
    uint32_t size;
  } cases[] = {
      {"5", true, 5},          {"1A", true, 26},      {"ffffffff", true, 0xFFFFFFFFu},
      {"0", true, 0},          {"8;name=v", true, 8}, {"00000000010", true, 16},
      {"3 ", true, 3},         {"", false, 0},        {"zz", false, 0},
      {"100000000", false, 0}, {"5x", false, 0},      {"10000000000000005", false, 0},
  };
  for (const Case& c : cases) {
    // Seeded with 77 so an unwritten result cannot pass as the 0 case.
    uint32_t size = 77;
    EXPECT_EQ(parse_chunk_size(c.line, &size), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

// Feeds `reply` in pieces of `piece` bytes and collects what the reader gives.
struct ReadResult {
  // Final step that ended the loop. kHead and kData are never stored here.
  HttpStep last = HttpStep::kMore;
  HttpReplyError error = HttpReplyError::kNone;
  HttpReplyHead head;
  std::string body;
};

ReadResult read_all(const std::string& reply, size_t piece, bool end) {
  ByteChain in;
  HttpReplyReader r;
  ReadResult out;
  size_t fed = 0;
  for (;;) {
    // End of input is reported only when the caller asks for it and every byte has been handed
    // over. Otherwise step must return kMore for an incomplete reply.
    bool ended = end && fed == reply.size();
    HttpStep s = r.step(in, ended);
    if (s == HttpStep::kData) out.body.append(reinterpret_cast<const char*>(r.data), r.data_length);
    // After a head or a data piece the reader may already hold more buffered input, so step is
    // called again before anything else is fed.
    if (s == HttpStep::kHead || s == HttpStep::kData) continue;
    out.last = s;
    // Stops on kDone or kError, or on kMore once nothing is left to feed. This is why a body cut
    // short ends with kMore rather than an error.
    if (s != HttpStep::kMore || fed == reply.size()) break;
    size_t n = std::min(piece, reply.size() - fed);
    in.append_copy(reply.data() + fed, n);
    fed += n;
  }
  out.error = r.error;
  out.head = r.head;
  return out;
}

TEST(HttpReply, FramingSurvivesEverySplit) {
  // For example, "until the end" has neither a length nor chunking, so its body is complete only
  // once read_all signals end of input.
  struct Case {
    const char* what;
    std::string reply;
    HttpStep last;
    std::string body;
  } cases[] = {
      {"chunks of 5 and 3",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
       HttpStep::kDone, "helloabc"},
      {"content length, extra bytes ignored",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA", HttpStep::kDone, "body"},
      {"until the end", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", HttpStep::kDone,
       "all of it"},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       HttpStep::kDone, "ab"},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", HttpStep::kMore,
       "short"},
      {"chunk size that overflows",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000005\r\nhello\r\n0\r\n\r\n",
       HttpStep::kError, ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", HttpStep::kDone, "ok"},
      {"not a status line", "<html>\r\n\r\n", HttpStep::kError, ""},
  };
  for (const Case& c : cases) {
    // The third size feeds the whole reply in one append.
    for (size_t piece : {size_t(1), size_t(7), c.reply.size()}) {
      ReadResult r = read_all(c.reply, piece, true);
      EXPECT_EQ(r.last, c.last) << c.what << " in pieces of " << piece;
      EXPECT_EQ(r.body, c.body) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(HttpReply, LinesAndHeadAreBounded) {
  // The header line exceeds kHttpMaxLine and never ends. With end false, the error comes from the
  // length bound alone and not from the input running out.
  std::string long_line = "HTTP/1.1 200 OK\r\nX: " + std::string(kHttpMaxLine, 'a');
  ReadResult r = read_all(long_line, 4096, false);  // no line end ever comes
  EXPECT_EQ(r.last, HttpStep::kError);
  EXPECT_EQ(r.error, HttpReplyError::kInvalidReply);

  std::string many = "HTTP/1.1 200 OK\r\n";
  while (many.size() <= kHttpMaxHead) many += "X-Filler: " + std::string(100, 'b') + "\r\n";
  // Each filler line is short, so only the total head size can trigger the error.
  EXPECT_EQ(read_all(many + "\r\n", 4096, true).last, HttpStep::kError);

  // Zeros form a valid hex chunk size, so rejection rests purely on the line being one byte past
  // kHttpMaxLine.
  std::string long_chunk_line =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(kHttpMaxLine + 1, '0');
  EXPECT_EQ(read_all(long_chunk_line, 4096, false).last, HttpStep::kError);
}

}  // namespace
}  // namespace ke
