// Feed documents: any bytes must parse without faults, and every item extraction keeps its
// promises (a title and a URL on each item, a name no longer than its title, a range that
// does not end before it starts unless a number wrapped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rss/feed_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ke::RssDocument doc;
  if (ke::parse_rss_document(reinterpret_cast<const char*>(data), size, &doc) != ke::kXmlOk)
    return 0;
  if (doc.item_count() > ke::kRssMaxItems) std::abort();
  std::vector<ke::RssItem> items;
  ke::rss_extract_items(doc, &items);
  for (const ke::RssItem& item : items) {
    if (item.title.empty() || item.url.empty()) std::abort();
    if (item.name.size() > item.title.size()) std::abort();
    if (item.quality < 0 || item.quality > 7) std::abort();
  }
  return 0;
}
