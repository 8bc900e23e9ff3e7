// Feed and .torrent fetches over the engine's HTTP client.
#include <cstdint>

#include "foundation/memory.h"
#include "http/http_client.h"
#include "net/engine.h"
#include "rss/feed_parser.h"
#include "rss/rss_schedule.h"

namespace ke {
namespace {

// A feed the client can deliver is one the reader accepts.
static_assert(kRssMaxDocument == kHttpMaxMemoryBody);

void* to_user_data(RssFetchId id) {
  return reinterpret_cast<void*>((uintptr_t(id.kind) << 32) | id.id);
}

RssFetchId from_user_data(void* user_data) {
  auto v = reinterpret_cast<uintptr_t>(user_data);
  return {RssFetchKind(v >> 32), uint32_t(v)};
}

// Network thread, engine_lock held: only queues the result for the user-interface thread.
void on_fetched(void* user_data, const char16_t* error, uint8_t* body, uint32_t length) {
  rss_fetch_completed(from_user_data(user_data), error, body, length);
  mem_free(body);
}

}  // namespace

bool rss_http_get(const std::string& url, RssFetchId id) {
  engine_lock();
  (void)http_get(url, to_user_data(id), on_fetched);
  engine_unlock();
  return true;
}

}  // namespace ke
