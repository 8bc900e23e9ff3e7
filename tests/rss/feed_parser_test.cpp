/*
 * Covers the feed reader in two layers. parse_rss_document fills an RssDocument with channel
 * fields and raw item records. rss_extract_items then turns those into RssItems with a decoded
 * title, a URL, a date, and the season, episode and quality read from the title. Later tests cover
 * date parsing and hostile documents. They measure heap use around each parse to check that a
 * refused document leaves no allocation behind and an accepted one stays within its bound.
 */
#include "rss/feed_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/detail/heap_stats.h"

namespace ke {
namespace {

// This asserts kXmlOk, so every input passed here must parse without error. The cut-off and
// non-feed cases show that partial or foreign input still does.
std::vector<RssItem> items_of(const std::string& xml) {
  RssDocument doc;
  EXPECT_EQ(parse_rss_document(xml.data(), xml.size(), &doc), kXmlOk);
  std::vector<RssItem> items;
  rss_extract_items(doc, &items);
  return items;
}

// Wraps item markup in a minimal RSS 2.0 channel whose title is "Shows".
std::string feed(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>"
         "<title>Shows</title>" +
         items + "</channel></rss>";
}

TEST(FeedParser, ChannelAndItemFields) {
  // The comment before the root contains "<item>" to check that comments are skipped. The line
  // breaks mix \n and \r\n.
  std::string xml =
      "<?xml version=\"1.0\"?><!-- generated <item> -->\n"
      "<rss version=\"2.0\">\r\n <channel>\n"
      "  <title>My &amp; Feed</title><link>http://example.org/</link>\n"
      "  <description>All shows</description><language>en-us</language>\n"
      "  <generator>gen 1.0</generator>\n"
      "  <item><title>Show.S01E05.HDTV.XviD-LOL</title>\n"
      "   <link>http://example.org/page</link>\n"
      "   <enclosure url=\"http://example.org/a.torrent\" length=\"1\" "
      "type=\"application/x-bittorrent\" />\n"
      "   <pubDate>Wed, 02 Oct 2002 13:00:00 +0200</pubDate><guid>g1</guid></item>\n"
      " </channel>\n</rss>\n";
  RssDocument doc;
  ASSERT_EQ(parse_rss_document(xml.data(), xml.size(), &doc), kXmlOk);
  EXPECT_STREQ(doc.version, "2.0");
  EXPECT_STREQ(doc.title, "My & Feed");
  EXPECT_STREQ(doc.link, "http://example.org/");
  EXPECT_STREQ(doc.language, "en-us");
  EXPECT_STREQ(doc.generator, "gen 1.0");
  ASSERT_EQ(doc.item_count(), 1u);
  EXPECT_STREQ(doc.item(0).guid, "g1");
  EXPECT_STREQ(doc.item(0).enclosure_url, "http://example.org/a.torrent");

  std::vector<RssItem> items;
  rss_extract_items(doc, &items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, u"Show.S01E05.HDTV.XviD-LOL");
  EXPECT_EQ(items[0].name, u"Show ");
  EXPECT_EQ(items[0].url, "http://example.org/a.torrent");  // the enclosure wins over link
  // The +0200 offset is subtracted: 13:00 local is 11:00 UTC, which is 1033563600 − 7200 =
  // 1033556400.
  EXPECT_EQ(items[0].date, 1033556400);
  EXPECT_EQ(items[0].season, 1);
  EXPECT_EQ(items[0].episode, 5);
  EXPECT_EQ(items[0].quality, 1);
}

TEST(FeedParser, WhichItemsAreKeptAndWhereTheirUrlComesFrom) {
  auto items =
      items_of(feed("<item><title>A</title><link>http://l/a</link><guid>http://g/a</guid></item>"
                    "<item><title>B</title><guid>http://g/b</guid></item>"
                    "<item><link>http://l/untitled</link></item>"
                    "<item><title>C no url</title></item>"
                    "<wrapper><item><title>D</title><link>http://l/d</link></item></wrapper>"
                    "<item><TITLE>E</TITLE><link>http://l/e</link></item>"
                    "<item><title><![CDATA[F]]></title><link>http://l/f</link></item>"
                    "<item><title>G</title><link>http://l/g</link><pubdate>Wed, 02 Oct 2002 "
                    "13:00:00 +0200</pubdate></item>"));
  // Four of the eight items remain. The untitled item and C, which has no URL, are dropped. E's
  // upper-case TITLE and F's CDATA title are not taken as titles, so both are dropped too.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].url, "http://l/a");
  // link is used when present. B has none, so its guid becomes the URL.
  EXPECT_EQ(items[1].url, "http://g/b");
  EXPECT_EQ(items[2].title, u"D");  // inside an unlisted element
  EXPECT_EQ(items[3].title, u"G");
  EXPECT_EQ(items[3].date, 0);  // pubdate in the wrong case is not read
}

TEST(FeedParser, EntitiesOnlyFromTheTable) {
  auto items = items_of(
      feed("<item><title>Tom &amp; Jerry&nbsp;&lt;1&gt; &#38; &bogus; &eacute; &ampx; &</title>"
           "<link>http://l/?a=1&amp;b=2</link></item>"));
  ASSERT_EQ(items.size(), 1u);
  // Only named entities in the parser's table are decoded, and &nbsp; becomes a plain blank.
  // Numeric references, unknown names, a known name with extra letters, and a lone ampersand stay
  // as written.
  EXPECT_EQ(items[0].title, u"Tom & Jerry <1> &#38; &bogus; \u00e9 &ampx; &");
  EXPECT_EQ(items[0].url, "http://l/?a=1&b=2");
}

TEST(FeedParser, Utf8TitlesStayUtf8) {
  auto items = items_of(feed("<item><title>Caf\xc3\xa9 S01E01</title><link>u</link></item>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, u"Caf\u00e9 S01E01");
}

// Non-feed markup and empty input give no items. A document cut partway through an item keeps the
// items completed before the cut.
TEST(FeedParser, CutOffAndForeignDocumentsGiveWhatWasRead) {
  EXPECT_TRUE(items_of("<html><body>not a feed</body></html>").empty());
  EXPECT_TRUE(items_of("").empty());
  auto items = items_of(
      "<rss><channel><item><title>A</title><link>http://x/a</link></item>"
      "<item><title>B</tit");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, u"A");
}

// An empty title, as <title></title> or <title/>, overwrites a non-empty one, so both items end up
// untitled and are dropped.
TEST(FeedParser, AnEmptyTitleReplacesAnEarlierOne) {
  auto items =
      items_of(feed("<item><title>A</title><title></title><link>l</link></item>"
                    "<item><title>B</title><title/><link>l</link></item>"));
  EXPECT_TRUE(items.empty());
}

// Items past kRssMaxItems are discarded. Their titles must not fall through to the channel, whose
// title stays "Shows".
TEST(FeedParser, ItemsBeyondTheLimitAreDroppedNotMisfiled) {
  std::string body;
  for (uint32_t i = 0; i < kRssMaxItems + 5; ++i)
    body += "<item><title>T" + std::to_string(i) + "</title><link>l</link></item>";
  RssDocument doc;
  std::string xml = feed(body);
  ASSERT_EQ(parse_rss_document(xml.data(), xml.size(), &doc), kXmlOk);
  EXPECT_EQ(doc.item_count(), kRssMaxItems);
  EXPECT_STREQ(doc.title, "Shows");  // dropped items' titles did not land in the channel
}

// Offsets must be numeric, so GMT gives 0. Full day and month names are accepted, and month names
// match regardless of case. -0530 adds 19800 seconds: 1033563600 + 19800 = 1033583400. Impossible
// hours or days, years 1969 and 2050, unknown months and a missing time all give 0, while 2040
// gives -1.
TEST(FeedParser, Dates) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"Wed, 02 Oct 2002 13:00:00 +0200", 1033556400},
      {"Wednesday 02 October 2002 13:00:00 +0200", 1033556400},
      {"Wed, 02 Oct 2002 13:00:00 -0530", 1033583400},
      {"Wed, 02 Oct 2002 13:00:00 GMT", 0},
      {"Wed, 02 oct 2002 13:00:00 +0000", 1033563600},
      {"Thu, 29 Feb 2024 23:59:59 +0000", 1709251199},
      {"Sat, 01 Jan 2000 00:00:00 +0100", 946681200},
      {"Wed, 02 Oct 2002 24:00:00 +0000", 0},
      {"Wed, 32 Oct 2002 10:00:00 +0000", 0},
      {"Wed, 02 Oct 1969 10:00:00 +0000", 0},
      {"Wed, 02 Oct 2050 10:00:00 +0000", 0},
      {"Wed, 02 Oct 2040 10:00:00 +0000", -1},
      {"Wed, 02 Xyz 2002 10:00:00 +0000", 0},
      {"Wed, 02 Oct 2002", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rss_date(c.text), c.want) << c.text;
  EXPECT_EQ(parse_rss_date(nullptr), 0);
}

// ---- Hostile documents ----

size_t heap_used_bytes() {
  // The snapshot is static, so one object is reused by every measurement.
  static detail::HeapSnapshot snap;
  detail::heap_snapshot(snap);
  return snap.used_bytes;
}

// Nine levels of entities, each naming the level below ten times. &lol9; would expand to 10^9
// copies of "lol" if declarations were honoured.
std::string billion_laughs() {
  std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n <!ENTITY lol \"lol\">\n";
  s += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    s += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) s += "&lol" + std::to_string(i - 1) + ";";
    s += "\">\n";
  }
  return s + "]>\n<rss><channel><item><title>&lol9;</title><link>l</link></item></channel></rss>";
}

TEST(FeedParserHostile, DeclaredEntitiesAreRefused) {
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
      "<rss><channel><item><title>&xxe;</title><link>l</link></item></channel></rss>";
  const std::string parameter =
      "<!DOCTYPE rss [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x.dtd\"> %p;]><rss/>";
  // An internal declaration, an external entity or a parameter entity each fail the whole parse
  // with kXmlDeclaresEntities. Nothing is kept: no items, no title, and heap use back where it
  // started.
  for (const std::string& xml : {billion_laughs(), external, parameter}) {
    size_t before = heap_used_bytes();
    RssDocument doc;
    EXPECT_EQ(parse_rss_document(xml.data(), xml.size(), &doc), kXmlDeclaresEntities);
    EXPECT_EQ(doc.item_count(), 0u);
    EXPECT_EQ(doc.title, nullptr);
    EXPECT_EQ(heap_used_bytes(), before);
  }
}

TEST(FeedParserHostile, UndeclaredReferencesAndExternalDtdsStayText) {
  // A document type naming an outside DTD is read; the DTD is never looked at, and
  // references to entities nobody declared stay as written.
  std::string xml =
      "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
      "\"http://127.0.0.1:1/rss-0.91.dtd\">\n"
      "<rss version=\"0.91\"><channel><item><title>&lol9; &xxe;</title>"
      "<link>http://x/1</link></item></channel></rss>";
  auto items = items_of(xml);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, u"&lol9; &xxe;");
}

TEST(FeedParserHostile, DocumentsAboveTheCapAreRefusedUnread) {
  // 50 MiB of blanks lies above kRssMaxDocument. The document must be refused before any
  // allocation, so the heap is unchanged.
  std::string big = feed(std::string(50u << 20, ' '));
  size_t before = heap_used_bytes();
  RssDocument doc;
  EXPECT_EQ(parse_rss_document(big.data(), big.size(), &doc), kXmlTooLarge);
  EXPECT_EQ(doc.title, nullptr);
  EXPECT_EQ(heap_used_bytes(), before);
}

TEST(FeedParserHostile, WhatADocumentAtTheCapHoldsStaysWithinTheCap) {
  // Documents just under the cap that make the reader keep as much as they can: one huge
  // text, and as many small items as fit.
  std::string huge_text = feed("<item><title>" + std::string(kRssMaxDocument - 200, 'a') +
                               "</title><link>l</link></item>");
  std::string many;
  const std::string one = "<item><title>a</title><link>b</link><guid>c</guid></item>";
  // Items are appended until one more would reach the cap minus 200 bytes, which leaves room for
  // the channel wrapper.
  std::string all_items;
  while (all_items.size() + one.size() + 200 < kRssMaxDocument) all_items += one;
  many = feed(all_items);
  for (const std::string* xml : {&huge_text, &many}) {
    ASSERT_LE(xml->size(), kRssMaxDocument);
    size_t before = heap_used_bytes();
    {
      RssDocument doc;
      ASSERT_EQ(parse_rss_document(xml->data(), xml->size(), &doc), kXmlOk);
      EXPECT_GT(doc.item_count(), 0u);
      // Kept texts never add up to more than the document; the records come on top.
      EXPECT_LE(heap_used_bytes() - before,
                kRssMaxDocument + kRssMaxItems * 2 * sizeof(RssItemRecord));
    }
    // Once the document goes out of scope, the heap must return to its starting level, so
    // everything the document held is released.
    EXPECT_EQ(heap_used_bytes(), before);
  }
}

}  // namespace
}  // namespace ke
