// RSS 2.0 through the table-driven reader, and the items filters see.
#include "rss/feed_parser.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/text.h"
#include "rss/title_parser.h"

namespace ke {
namespace {

constexpr uint16_t off_doc(size_t o) {
  return uint16_t(o);
}

#define KE_DOC(field) off_doc(offsetof(RssDocument, field))
#define KE_ITEM(field) off_doc(offsetof(RssItemRecord, field))

// rss (version) / channel (title, link, description, language, generator) / item (title,
// link, guid, description, pubDate, enclosure (url)).
const XmlEntry kRssSchema[] = {
    {"rss", kXmlChildren | kXmlLast, 0, 0},
    {"version", kXmlText, KE_DOC(version), 0},
    {"channel", kXmlChildren | kXmlLast, 0, 0},
    {"title", kXmlText, KE_DOC(title), 0},
    {"link", kXmlText, KE_DOC(link), 0},
    {"description", kXmlText, KE_DOC(description), 0},
    {"language", kXmlText, KE_DOC(language), 0},
    {"generator", kXmlText, KE_DOC(generator), 0},
    {"item", kXmlChildren | kXmlRepeated | kXmlLast, KE_DOC(items), sizeof(RssItemRecord)},
    {"title", kXmlText, KE_ITEM(title), 0},
    {"link", kXmlText, KE_ITEM(link), 0},
    {"guid", kXmlText, KE_ITEM(guid), 0},
    {"description", kXmlText, KE_ITEM(description), 0},
    {"pubDate", kXmlText, KE_ITEM(pubDate), 0},
    {"enclosure", kXmlChildren | kXmlLast, 0, 0},
    {"url", kXmlText | kXmlLast, KE_ITEM(enclosure_url), 0},
};

#undef KE_DOC
#undef KE_ITEM

constexpr int64_t kFirstYear = 1970;
constexpr int64_t kYearLimit = 2050;  // dates from this year on are refused
constexpr int64_t kLastClockYear = 2038;

int64_t days_before_year(int64_t y) {
  return (y - 1970) * 365 + (y - 1969) / 4 - (y - 1901) / 100 + (y - 1601) / 400;
}

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t days_before_month(int64_t y, int m /*0..11*/) {
  static constexpr int kDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kDays[m] + (m >= 2 && is_leap(y) ? 1 : 0);
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One field of a date: a number read as unsigned (so "-0530" wraps and reads back negative
// as a signed value), or a month name (its first three letters; the rest is skipped) giving
// 0..11. False when the text holds neither.
bool read_date_field(const char*& p, int64_t* out) {
  while (*p == ' ' || *p == '\t' || *p == ',' || *p == ':') ++p;
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (*q >= '0' && *q <= '9') {
    uint32_t n = 0;
    while (*q >= '0' && *q <= '9') n = n * 10 + uint32_t(*q++ - '0');
    *out = int32_t(negative ? 0u - n : n);
    p = q;
    return true;
  }
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (!is_letter(p[0]) || !is_letter(p[1]) || !is_letter(p[2])) return false;
  for (int m = 0; m < 12; ++m) {
    if (strncasecmp(p, kMonths + 3 * m, 3) == 0) {
      *out = m;
      p += 3;
      while (is_letter(*p)) ++p;
      return true;
    }
  }
  return false;
}

}  // namespace

RssDocument::RssDocument()
    : version(nullptr),
      title(nullptr),
      link(nullptr),
      description(nullptr),
      language(nullptr),
      generator(nullptr) {}

RssDocument::~RssDocument() {
  xml_free(kRssSchema, this);
}

XmlResult parse_rss_document(const char* body, size_t length, RssDocument* doc) {
  XmlLimits limits;
  limits.max_document = kRssMaxDocument;
  limits.max_records = kRssMaxItems;
  return xml_parse(body, length, kRssSchema, doc, limits);
}

int64_t parse_rss_date(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (is_letter(*p)) ++p;  // the weekday
  int64_t f[7];               // day, month, year, hour, minute, second, zone
  for (int64_t& field : f)
    if (!read_date_field(p, &field)) return 0;
  const int64_t day = f[0], month = f[1], year = f[2], hour = f[3], minute = f[4];
  const int64_t second = f[5], zone = f[6];
  if (day < 1 || day > 31 || year < kFirstYear || year >= kYearLimit || hour < 0 || hour >= 24 ||
      minute < 0 || minute >= 60 || second < 0 || second >= 60 || month < 0 || month > 11)
    return 0;
  if (year > kLastClockYear) return -1;
  const int64_t days = days_before_year(year) + days_before_month(year, int(month)) + day - 1;
  return days * 86400 + (hour - zone / 100) * 3600 + (minute - zone % 100) * 60 + second;
}

void rss_extract_items(const RssDocument& doc, std::vector<RssItem>* out) {
  std::string scratch;
  for (uint32_t i = 0; i < doc.item_count(); ++i) {
    const RssItemRecord& rec = doc.item(i);
    if (!rec.title) continue;
    const char* url = rec.enclosure_url ? rec.enclosure_url : rec.link ? rec.link : rec.guid;
    if (!url) continue;
    RssItem item;
    // Feeds are UTF-8 unless they hold bytes that cannot be; then they are read as ANSI.
    item.title = decode_text(kCodePageDetect, rec.title, -1);
    scratch.assign(rec.title);
    parse_title(scratch.data(), &item);
    item.name = decode_text(kCodePageDetect, scratch.c_str(), -1);
    item.url = url;
    item.date = parse_rss_date(rec.pubDate);
    out->push_back(std::move(item));
  }
}

}  // namespace ke
