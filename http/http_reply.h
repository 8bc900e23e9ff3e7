// The reply side of an HTTP/1.x GET: status line, headers and the body framing
// (Content-Length, chunked transfer coding, or until the connection ends).
//
// HttpReplyReader is pure and bounded: it reads from a ByteChain and touches no socket,
// file or clock, so the HTTP client drives it from its protocol step and a fuzzer drives it
// with arbitrary bytes. Every line it reads is limited to kHttpMaxLine bytes and the status
// line and headers together to kHttpMaxHead; a chunk size must fit in 32 bits.
//
// Threads: whoever owns the ByteChain (the network thread for a socket's inbuf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

class ByteChain;

inline constexpr size_t kHttpMaxLine = 8192;
inline constexpr size_t kHttpMaxHead = 65536;

// What the status line and the headers say.
struct HttpReplyHead {
  int status = 0;
  int64_t content_length = -1;  // -1: the reply has none
  bool chunked = false;         // Transfer-Encoding: chunked
  bool gzip = false;            // Content-Encoding: gzip
  std::string location;         // the Location header; empty when absent
};

enum class HttpReplyError : uint8_t {
  kNone,
  kInvalidReply,             // malformed status line, header, chunk framing, or a limit passed
  kInvalidTransferEncoding,  // a Transfer-Encoding other than exactly "chunked"
};

// ASCII letters compared without regard to case (header names, the URL scheme).
[[nodiscard]] bool equal_nocase_ascii(std::string_view a, std::string_view b);

// "HTTP/1.x" followed by a blank-separated status number. False when the line is not a
// status line; the number is the leading digits of the second field (0 when it has none).
[[nodiscard]] bool parse_status_line(std::string_view line, int* status);

// One header line, split at its first ':' with one blank after it skipped; names compared
// without regard to case. Content-Length (decimal, blanks around it allowed),
// Transfer-Encoding, Content-Encoding and Location are recorded; other lines, and lines
// without ':', are ignored.
[[nodiscard]] HttpReplyError parse_header_line(std::string_view line, HttpReplyHead& head);

// A chunk-size line: hexadecimal digits, then optionally blanks and a ";" extension. False
// when there is no digit, when anything else follows, or when the size does not fit in 32
// bits (a longer number is an error, never a wrapped size).
[[nodiscard]] bool parse_chunk_size(std::string_view line, uint32_t* size);

// What one step of the reader produced.
enum class HttpStep : uint8_t {
  kMore,   // needs more bytes (or, for a body read until the end, the end of the stream)
  kHead,   // the status line and headers are complete: `head` is final
  kData,   // body bytes at `data`, `data_length` of them
  kDone,   // the body is complete
  kError,  // the reply is malformed: see `error`
};

class HttpReplyReader {
 public:
  enum class Phase : uint8_t {
    kStatus,
    kHeaders,
    kLength,      // a Content-Length body; `remaining` bytes to go
    kUntilClose,  // a body that ends with the connection
    kChunkSize,
    kChunkData,  // `remaining` bytes of the current chunk to go
    kChunkEnd,   // the line after the last (empty) chunk
    kDone,
    kFailed,
  };

  // Back to the start of a reply.
  void reset();

  // Consumes what it can from `in`. `ended`: no more bytes will ever come (only a body read
  // until the end needs to know). Call again after kHead and kData; the bytes of kData point
  // into `in` and stay valid until the next operation on any ByteChain.
  [[nodiscard]] HttpStep step(ByteChain& in, bool ended);

  // The body of a reply that is read as it arrives is framed by the head alone: chunked
  // wins over Content-Length, and without either the body runs until the connection ends.
  HttpReplyHead head;
  Phase phase = Phase::kStatus;
  HttpReplyError error = HttpReplyError::kNone;
  uint64_t remaining = 0;
  const uint8_t* data = nullptr;
  size_t data_length = 0;

 private:
  char* take_line(ByteChain& in, size_t* length);
  bool take_data(ByteChain& in, uint64_t limit);
  HttpStep fail(HttpReplyError e);
  size_t head_bytes_ = 0;
};

}  // namespace ke
