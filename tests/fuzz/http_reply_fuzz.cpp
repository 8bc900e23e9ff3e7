// HTTP reply reader: arbitrary bytes, handed over in pieces whose sizes the input picks,
// must end in a head and body, a wait for more, or an error, without faults. The body never
// passes a Content-Length, and every step moves the reader on or waits for input, so it
// cannot spin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_reply.h"
#include "net/byte_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte sets the piece size, the second whether the stream ends after the last.
  size_t piece = size_t(data[0]) + 1;
  bool end = data[1] & 1;
  data += 2;
  size -= 2;

  ke::ByteChain in;
  ke::HttpReplyReader reader;
  size_t fed = 0;
  uint64_t body = 0;
  bool head_seen = false;
  for (int guard = 0;; ++guard) {
    if (guard > 4 * 1024 * 1024) std::abort();  // a step that neither consumes nor stops
    ke::HttpStep s = reader.step(in, end && fed == size);
    if (s == ke::HttpStep::kHead) {
      if (head_seen) std::abort();
      head_seen = true;
      continue;
    }
    if (s == ke::HttpStep::kData) {
      if (!head_seen || reader.data_length == 0) std::abort();
      body += reader.data_length;
      if (!reader.head.chunked && reader.head.content_length >= 0 &&
          body > uint64_t(reader.head.content_length))
        std::abort();
      continue;
    }
    if (s != ke::HttpStep::kMore || fed == size) break;
    size_t n = size - fed < piece ? size - fed : piece;
    in.append_copy(data + fed, n);
    fed += n;
  }

  // The line parsers on their own, over every line of the input.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    size_t end_of_line = text.find('\n');
    std::string_view line = text.substr(0, end_of_line);
    int status = 0;
    (void)ke::parse_status_line(line, &status);
    if (status < 0) std::abort();
    ke::HttpReplyHead head;
    (void)ke::parse_header_line(line, head);
    uint32_t chunk = 0;
    (void)ke::parse_chunk_size(line, &chunk);
    if (end_of_line == std::string_view::npos) break;
    text.remove_prefix(end_of_line + 1);
  }
  return 0;
}
