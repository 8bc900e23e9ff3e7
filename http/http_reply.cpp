/*
 * Parses an HTTP/1.x reply as its bytes arrive in a ByteChain. Small text helpers and three line
 * parsers (status line, header line, chunk size) feed HttpReplyReader::step, a state machine that
 * moves from the status line through the headers into one of three body framings. Each call to
 * step clears the previous data slice, then loops until it needs more bytes or has something to
 * report: head complete, a data slice, done or error. Once in kDone or kFailed the reader stays
 * there until reset. Line length and total head size are checked as lines are taken, so input
 * without line ends fails instead of piling up.
 */
#include "http/http_reply.h"

#include "net/byte_chain.h"

namespace ke {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits only, at most 2^62 (no file or body comes near that).
bool parse_length(std::string_view s, int64_t* value) {
  s = trim(s);
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (!is_digit(c) || v > (int64_t(1) << 62) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool equal_nocase_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool parse_status_line(std::string_view line, int* status) {
  *status = 0;
  // Only HTTP/1.x is accepted; the minor version and anything else up to the first blank are
  // skipped unchecked.
  if (line.substr(0, 7) != "HTTP/1.") return false;
  size_t i = 7;
  while (i < line.size() && !is_blank(line[i])) ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return false;  // no second field
  // Digits stop at the first non-digit, so "200OK" yields 200 and "abc" yields 0 while still
  // returning true. The bound keeps value below 10^6 before it is multiplied.
  int value = 0;
  for (; i < line.size() && is_digit(line[i]); ++i) {
    if (value > 99999) return false;
    value = value * 10 + (line[i] - '0');
  }
  *status = value;
  return true;
}

HttpReplyError parse_header_line(std::string_view line, HttpReplyHead& head) {
  size_t colon = line.find(':');
  // A line without ':' is skipped, not rejected.
  if (colon == std::string_view::npos) return HttpReplyError::kNone;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  // Only one leading space is dropped and trailing blanks stay, so the Transfer-Encoding and
  // Content-Encoding comparisons are exact, blanks included; Content-Length trims its own blanks.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (equal_nocase_ascii(name, "content-length")) {
    // A repeated Content-Length overwrites the earlier value.
    if (!parse_length(value, &head.content_length)) return HttpReplyError::kInvalidReply;
  } else if (equal_nocase_ascii(name, "transfer-encoding")) {
    if (value != "chunked") return HttpReplyError::kInvalidTransferEncoding;
    head.chunked = true;
  } else if (equal_nocase_ascii(name, "content-encoding")) {
    // Any other value leaves gzip as it was.
    if (value == "gzip") head.gzip = true;
  } else if (equal_nocase_ascii(name, "location")) {
    head.location.assign(value);
  }
  return HttpReplyError::kNone;
}

// Example: "1a;ext" reads 0x1a = 26, stops at ';' and succeeds, while "1a x" fails because 'x' is
// neither blank nor ';'. The check after each shift rejects a value above 0xFFFFFFFF, though
// leading zeros are allowed.
bool parse_chunk_size(std::string_view line, uint32_t* size) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < line.size() && hex_value(line[i]) >= 0; ++i) {
    value = value << 4 | uint64_t(hex_value(line[i]));
    if (value > 0xFFFFFFFFu) return false;
  }
  if (i == 0) return false;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i < line.size() && line[i] != ';') return false;
  *size = uint32_t(value);
  return true;
}

// Assigning a fresh reader also clears head_bytes_, head.location and error.
void HttpReplyReader::reset() {
  *this = HttpReplyReader();
}

HttpStep HttpReplyReader::fail(HttpReplyError e) {
  error = e;
  phase = Phase::kFailed;
  return HttpStep::kError;
}

// A complete line of at most kHttpMaxLine bytes. Null when none is complete yet, or when
// the reader failed because the line grew past the limit.
char* HttpReplyReader::take_line(ByteChain& in, size_t* length) {
  char* text = in.take_line(length);
  // Both cases are covered: a taken line longer than kHttpMaxLine, or no complete line yet while
  // more than kHttpMaxLine bytes wait, so a line with no end cannot grow the chain without limit.
  if (text ? *length > kHttpMaxLine : in.size() > kHttpMaxLine) {
    fail(HttpReplyError::kInvalidReply);
    return nullptr;
  }
  return text;
}

// Hands out the buffered body bytes of the first node that has any, at most `limit`.
bool HttpReplyReader::take_data(ByteChain& in, uint64_t limit) {
  ChainNode* n = in.head();
  while (n && n->unread() == 0) n = n->next;
  // Only one node's bytes go out per call, so a body spread over several nodes takes several kData
  // steps.
  if (!n || limit == 0) return false;
  size_t k = n->unread() < limit ? n->unread() : size_t(limit);
  data = in.take_bytes(k);  // the head node once empty ones are dropped: no copy
  data_length = k;
  return true;
}

HttpStep HttpReplyReader::step(ByteChain& in, bool ended) {
  // Cleared first so that a kMore, kHead or kDone result never carries a stale slice from the
  // previous call.
  data = nullptr;
  data_length = 0;
  size_t length = 0;
  for (;;) {
    switch (phase) {
      case Phase::kStatus:
      case Phase::kHeaders: {
        // Measuring the chain before and after counts the line ending too, so head_bytes_ is what
        // the status line and headers really used.
        size_t before = in.size();
        char* line = take_line(in, &length);
        if (!line) return phase == Phase::kFailed ? HttpStep::kError : HttpStep::kMore;
        head_bytes_ += before - in.size();
        if (head_bytes_ > kHttpMaxHead) return fail(HttpReplyError::kInvalidReply);
        std::string_view text(line, length);
        if (phase == Phase::kStatus) {
          if (!parse_status_line(text, &head.status)) return fail(HttpReplyError::kInvalidReply);
          phase = Phase::kHeaders;
          continue;
        }
        if (!text.empty()) {
          HttpReplyError e = parse_header_line(text, head);
          if (e != HttpReplyError::kNone) return fail(e);
          continue;
        }
        if (head.chunked) {
          phase = Phase::kChunkSize;
        } else if (head.content_length >= 0) {
          phase = Phase::kLength;
          // Example: Content-Length: 0 gives remaining 0, so the next step returns kDone without
          // reading anything.
          remaining = uint64_t(head.content_length);
        } else {
          phase = Phase::kUntilClose;
        }
        return HttpStep::kHead;
      }
      case Phase::kLength:
        if (remaining == 0) {
          phase = Phase::kDone;
          return HttpStep::kDone;
        }
        if (!take_data(in, remaining)) return HttpStep::kMore;
        remaining -= data_length;
        return HttpStep::kData;
      case Phase::kUntilClose:
        // Buffered data is handed out before the end is checked, so bytes still waiting when the
        // stream ends are delivered first.
        if (take_data(in, UINT64_MAX)) return HttpStep::kData;
        if (!ended) return HttpStep::kMore;
        phase = Phase::kDone;
        return HttpStep::kDone;
      case Phase::kChunkSize: {
        char* line = take_line(in, &length);
        if (!line) return phase == Phase::kFailed ? HttpStep::kError : HttpStep::kMore;
        // kChunkData comes back here right after a chunk's last byte, so the line end that closes
        // the chunk data appears as an empty line and is skipped.
        if (length == 0) continue;  // the line end after the previous chunk's data
        uint32_t size = 0;
        if (!parse_chunk_size(std::string_view(line, length), &size))
          return fail(HttpReplyError::kInvalidReply);
        remaining = size;
        // A zero-size chunk ends the body; kChunkEnd then takes a single line and finishes.
        phase = size == 0 ? Phase::kChunkEnd : Phase::kChunkData;
        continue;
      }
      case Phase::kChunkData:
        if (!take_data(in, remaining)) return HttpStep::kMore;
        remaining -= data_length;
        // The reader returns to kChunkSize only when the chunk is used up; a chunk split across
        // nodes yields kData several times.
        if (remaining == 0) phase = Phase::kChunkSize;
        return HttpStep::kData;
      case Phase::kChunkEnd: {
        if (!take_line(in, &length))
          return phase == Phase::kFailed ? HttpStep::kError : HttpStep::kMore;
        phase = Phase::kDone;
        return HttpStep::kDone;
      }
      case Phase::kDone:
        return HttpStep::kDone;
      case Phase::kFailed:
        return HttpStep::kError;
    }
  }
}

}  // namespace ke
