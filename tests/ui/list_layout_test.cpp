#include "ui/list_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ui_strings.h"

namespace ke {
namespace {

// Three columns; the third hidden by default. 379 has a short and a long form.
constexpr ColumnDef kColumns[] = {{57, 120, true}, {59, 60, true}, {379, 50, false}};

TEST(ListLayout, DefaultsWhenBlobLengthDoesNotFit) {
  const ListLayout defaults = default_layout(kColumns);
  ASSERT_EQ(defaults.columns.size(), 3u);
  EXPECT_EQ(defaults.sort, 0);
  EXPECT_EQ(display_order(defaults), (std::vector<int>{0, 1}));
  EXPECT_EQ(defaults.columns[2].width, 50);
  EXPECT_TRUE(defaults.columns[2].hidden);

  // A blob written before a column was added (two columns) and one that is a byte long.
  ListLayout two = default_layout(std::span(kColumns, 2));
  two.sort = 0x81;
  two.columns[0].hidden = true;
  for (const std::string& blob : {encode_layout(two), std::string(), std::string(12, '\x7f')}) {
    EXPECT_EQ(parse_layout(kColumns, blob), defaults) << blob.size();
  }
}

// A title that needs more than its column's default width (a longer language) widens the
// default, also where a blob that does not fit falls back to the defaults; a narrower title
// keeps the default, and a saved layout keeps the widths the user left.
TEST(ListLayout, DefaultWidthsMakeRoomForTheTitles) {
  const TitleWidth title_width = [](int title) { return title == 59 ? 95 : 10; };
  const ListLayout layout = default_layout(kColumns, title_width);
  EXPECT_EQ(layout.columns[0].width, 120);
  EXPECT_EQ(layout.columns[1].width, 95);
  EXPECT_EQ(layout.columns[2].width, 50);
  EXPECT_EQ(parse_layout(kColumns, "", title_width), layout);

  ListLayout saved = default_layout(kColumns);
  saved.columns[1].width = 61;
  EXPECT_EQ(parse_layout(kColumns, encode_layout(saved), title_width), saved);
}

TEST(ListLayout, BlobRoundTripsWithItsByteLayout) {
  ListLayout layout = default_layout(kColumns);
  layout.sort = 0x0281;  // primary column 1 reversed, secondary column 2
  layout.columns[0] = {2, true, 300};
  layout.columns[1] = {0, false, 0x1234};
  layout.columns[2] = {1, false, 7};
  const std::string blob = encode_layout(layout);
  ASSERT_EQ(blob.size(), layout_blob_size(3));
  EXPECT_EQ(blob, std::string("\x81\x02"
                              "\x82\x2c\x01"
                              "\x00\x34\x12"
                              "\x01\x07\x00",
                              11));
  EXPECT_EQ(parse_layout(kColumns, blob), layout);
  EXPECT_EQ(display_order(layout), (std::vector<int>{1, 2}));
}

TEST(ListLayout, DamagedBlobStillGivesUsableLayout) {
  // Sort keys naming columns 9 and 127, and two shown columns claiming position 5.
  const std::string blob(
      "\x89\x7f"
      "\x05\x10\x00"
      "\x05\x20\x00"
      "\x80\x30\x00",
      11);
  const ListLayout layout = parse_layout(kColumns, blob);
  EXPECT_EQ(layout.sort, 0);
  EXPECT_EQ(display_order(layout), (std::vector<int>{0, 1}));
}

TEST(ListLayout, HeaderClickRules) {
  struct Case {
    uint16_t sort;
    int column;
    bool shift;
    uint16_t want;
  } const cases[] = {
      {0x0000, 3, false, 0x0003},  // new primary column, flag clear
      {0x0003, 3, false, 0x0083},  // same column: reverse
      {0x0083, 3, false, 0x0003},  // and back
      {0x0283, 4, false, 0x0204},  // new primary keeps the secondary
      {0x0083, 2, true, 0x0283},   // Shift: secondary key, primary kept
      {0x0283, 2, true, 0x8283},   // Shift on the secondary again reverses it
      {0x8283, 5, true, 0x0583},   // new secondary, flag clear
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_click(c.sort, c.column, c.shift), c.want)
        << std::hex << c.sort << " col " << c.column << " shift " << c.shift;
  }
}

TEST(ListLayout, SortRowsByPrimaryThenSecondaryThenRecord) {
  // Records: {name, size}; names repeat so the secondary key decides.
  const std::vector<std::pair<char, int>> records = {
      {'b', 1}, {'a', 3}, {'b', 2}, {'a', 3}, {'a', 1}};
  auto compare = [&](size_t a, size_t b, int column) {
    auto key = [&](size_t r) { return column == 0 ? records[r].first : records[r].second; };
    return key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;
  };
  struct Case {
    uint16_t sort;
    std::vector<uint32_t> want;
  } const cases[] = {
      {0x0100, {4, 1, 3, 0, 2}},  // name, then size
      {0x8100, {1, 3, 4, 2, 0}},  // name, then size reversed; equal records keep record order
      {0x0180, {0, 2, 4, 1, 3}},  // name reversed, then size
      {0x0000, {1, 3, 4, 0, 2}},  // no tie-break beyond the record order
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> rows = {0, 1, 2, 3, 4};
    sort_rows(rows, c.sort, compare);
    EXPECT_EQ(rows, c.want) << std::hex << c.sort;
  }
}

TEST(ListLayout, TitleForms) {
  EXPECT_EQ(column_header_text(379), u"Avail.");
  EXPECT_EQ(column_long_name(379), u"Availability");
  EXPECT_EQ(column_header_text(57), u"Name:");
  EXPECT_EQ(column_long_name(57), u"Name:");

  // A translation that gives only the short form uses it for both.
  ui_set_text(379, u"\0Verf.", 6);
  EXPECT_EQ(column_header_text(379), u"Verf.");
  EXPECT_EQ(column_long_name(379), u"Verf.");
  ui_reset_texts();
}

TEST(ListLayout, CopyTextUsesShownColumnsInDisplayOrder) {
  ListLayout layout = default_layout(kColumns);
  layout.columns[2] = {0, false, 50};  // shown, leftmost
  layout.columns[0].position = 2;
  layout.columns[1].position = 1;
  const size_t rows[] = {4, 7};
  const std::u16string text = copy_text(kColumns, layout, rows, [](size_t row, int column) {
    return std::u16string(1, char16_t(u'0' + row)) + char16_t(u'a' + column);
  });
  EXPECT_EQ(text,
            u"Availability\tSize:\tName:\t\r\n"
            u"4c\t4b\t4a\t\r\n"
            u"7c\t7b\t7a\t\r\n");
}

}  // namespace
}  // namespace ke
