// RSS 2.0 documents: the schema for the XML reader, the parsed records, item extraction and
// the publication-date reader. Pure: bytes in, records out. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rss/rss_item.h"
#include "rss/xml_reader.h"

namespace ke {

// A feed body larger than this is refused whole (the HTTP client keeps no larger body in
// memory either).
inline constexpr size_t kRssMaxDocument = 8u << 20;
// Items read from one document; later ones are dropped (feeds list the newest first).
inline constexpr uint32_t kRssMaxItems = 10000;

// What the reader fills. Every text is an owned 8-bit string or null when absent.
struct RssItemRecord {
  char* title;
  char* link;
  char* description;
  char* pubDate;  // NOLINT(readability-identifier-naming): the element's name
  char* guid;
  char* enclosure_url;
};

struct RssDocument {
  char* version;
  char* title;
  char* link;
  char* description;
  char* language;
  char* generator;
  XmlRecords items;  // of RssItemRecord

  RssDocument();
  ~RssDocument();
  RssDocument(const RssDocument&) = delete;
  RssDocument& operator=(const RssDocument&) = delete;

  [[nodiscard]] uint32_t item_count() const { return items.count; }
  [[nodiscard]] const RssItemRecord& item(uint32_t i) const {
    return reinterpret_cast<const RssItemRecord*>(items.records)[i];
  }
};

// Reads an RSS document into `doc` (which must be fresh). Lenient: a document that is not
// RSS, or is cut off, gives whatever could be filled. Refused (nothing filled): a body above
// kRssMaxDocument and a document that declares entities.
[[nodiscard]] XmlResult parse_rss_document(const char* body, size_t length, RssDocument* doc);

// The items of a parsed document in document order: items without a title or without any
// URL (enclosure url, else link, else guid) are left out; names, episodes and qualities come
// from the title parser, dates from parse_rss_date.
void rss_extract_items(const RssDocument& doc, std::vector<RssItem>* out);

// An RFC 822 date ("Wed, 02 Oct 2002 13:00:00 +0200") in Unix seconds; 0 when unreadable
// (a zone in letters included), -1 for a readable date after 2038.
[[nodiscard]] int64_t parse_rss_date(const char* text);

}  // namespace ke
