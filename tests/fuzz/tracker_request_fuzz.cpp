// The embedded tracker's request parsing on arbitrary bytes: the request line, then the
// announce query behind "/announce?" run through a whole announce. The path must lie inside
// the line, and every answer must be a well-formed bencoded dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bencode/bencode.h"
#include "http/embedded_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string_view path;
  if (!ke::parse_request_line(line, &path)) return 0;
  if (path.data() < line.data() || path.data() + path.size() > line.data() + line.size())
    std::abort();
  constexpr std::string_view kPrefix = "/announce?";
  if (!path.starts_with(kPrefix)) return 0;
  ke::embedded_tracker_reset();
  const std::string body = ke::tracker_announce(0x7F000001, path.substr(kPrefix.size()));
  ke::BencValue v;
  if (!ke::bdecode_all(body.data(), body.size(), &v) || !v.is_dict()) std::abort();
  return 0;
}
