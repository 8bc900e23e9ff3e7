/*
 * Checks the numbered UI text table: lookup with length, item lists of NUL-separated entries
 * ending in an empty item, and empty results for out-of-range numbers. It also checks replacing
 * texts while keeping the English for ui_english and ui_is_english, restoring with ui_reset_texts,
 * and the list of text numbers per dialog. ui_set_text changes shared table state, so the
 * replacement test resets the table before it ends.
 */
#include "foundation/ui_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ke {
namespace {

std::u16string text_of(int n) {
  // The length includes inner separators, so the result carries a whole item list.
  return std::u16string(ui_text(n), ui_text_length(n));
}

std::vector<std::u16string> items_of(int n) {
  std::vector<std::u16string> items;
  // ui_next_item steps past the current item's NUL; the loop ends at the empty item that closes
  // the list.
  for (const char16_t* item = ui_text(n); *item; item = ui_next_item(item))
    items.emplace_back(item);
  return items;
}

TEST(UiStrings, KnownTextsByNumber) {
  struct Case {
    int n;
    const char16_t* text;
  } cases[] = {
      {2, u"&Deselect"},
      {31, u"About Kestrune"},
      {70, u"&Delete"},
      {72, u"&Delete"},
      {81, u"&Delete"},
      {205, u""},
      {287, u"Unable to load \"%s\"!"},
      {525, u"Status"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.n), c.text) << c.n;
  // "anyway?" must sit at the very end of text 19.
  EXPECT_EQ(text_of(19).find(u"anyway?"), text_of(19).size() - 7);
  EXPECT_NE(text_of(19).find(u"large. A better idea"), std::u16string::npos);
  EXPECT_NE(text_of(19).find(u"file.\r\n\r\nDo you"), std::u16string::npos);
  for (int n = 0; n < kUiStringCount; ++n) EXPECT_NE(ui_text(n), nullptr);
  EXPECT_FALSE(text_of(0).empty());
}

TEST(UiStrings, ItemListsEndWithAnEmptyItem) {
  EXPECT_EQ(items_of(1), (std::vector<std::u16string>{u"All files (*.*)", u"*.*"}));
  EXPECT_EQ(ui_text_length(1), 20u);  // both separators counted, the final NUL not
  auto sizes = items_of(14);
  ASSERT_EQ(sizes.size(), 9u);
  EXPECT_EQ(sizes.front(), u"(default)");
  EXPECT_EQ(sizes.back(), u"4096 kB");
  EXPECT_EQ(items_of(25).size(), 4u);
}

TEST(UiStrings, OutOfRangeIsEmptyAndTheCountIsFixed) {
  EXPECT_EQ(kUiStringCount, 526);
  for (int n : {-1, 526, 10000}) {
    EXPECT_EQ(text_of(n), u"");
    size_t len = 7;
    // len starts at 7 to show that ui_english writes 0 for out-of-range numbers.
    EXPECT_EQ(*ui_english(n, &len), u'\0');
    EXPECT_EQ(len, 0u);
  }
}

TEST(UiStrings, ReplaceByNumberKeepsEnglishForMatching) {
  ui_set_text(2, u"&Abw\u00e4hlen");
  const char16_t list[] = u"Alle Dateien\0*.*\0";
  // Passes 17 units, counting both separators as ui_text_length(1) does for the English list, but
  // not the literal's own terminator.
  ui_set_text(1, list, sizeof list / sizeof(char16_t) - 1);
  EXPECT_EQ(text_of(2), u"&Abw\u00e4hlen");
  EXPECT_FALSE(ui_is_english(2));
  EXPECT_EQ(items_of(1), (std::vector<std::u16string>{u"Alle Dateien", u"*.*"}));
  size_t len = 0;
  const char16_t* english = ui_english(2, &len);
  EXPECT_EQ(std::u16string(english, len), u"&Deselect");
  EXPECT_TRUE(ui_is_english(3));

  ui_reset_texts();
  EXPECT_EQ(text_of(2), u"&Deselect");
  EXPECT_TRUE(ui_is_english(1));
  EXPECT_EQ(items_of(1).front(), u"All files (*.*)");
}

TEST(UiStrings, DialogTexts) {
  size_t count = 0;
  // Dialog 30's list holds text numbers, starting with 31.
  const int16_t* about = ui_dialog_texts(30, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(about[0], 31);
  EXPECT_EQ(about[2], 33);
  const int16_t* prefs = ui_dialog_texts(33, &count);
  ASSERT_EQ(count, 21u);
  EXPECT_EQ(prefs[20], 195);
  // An unknown dialog gives nullptr and sets count to 0.
  EXPECT_EQ(ui_dialog_texts(99, &count), nullptr);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace ke
