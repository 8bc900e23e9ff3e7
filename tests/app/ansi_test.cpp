#include "app/ansi.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// One test: the mode is switched once per process, as at start-up.
TEST(Ansi, OffUntilAskedThenTextsKeepWhatTheCodePageKeeps) {
  const std::u16string mixed = std::u16string(u"\u00C4pfel \u20AC \u03A9 \u4E2D\0x", 11);
  switch_ansi_layer(false);
  EXPECT_EQ(ansi_char_size(), 0u);
  EXPECT_EQ(system_text(mixed), mixed);

  switch_ansi_layer(true);
  EXPECT_EQ(ansi_char_size(), 1u);
  // Latin-1 and the euro sign are in the code page; Greek and Chinese are not. The item
  // separator survives.
  EXPECT_EQ(system_text(mixed), std::u16string(u"\u00C4pfel \u20AC ? ?\0x", 11));

  // Texts coming back are clipped to the caller's buffer (paths: 260 units).
  char16_t path[kAnsiPathCapacity];
  std::u16string longer(300, u'a');
  EXPECT_EQ(system_text_into(longer, path, kAnsiPathCapacity), kAnsiPathCapacity - 1);
  EXPECT_EQ(path[kAnsiPathCapacity - 1], 0);
  EXPECT_EQ(system_text_into(u"\u03A9b", path, 2), 1u);
  EXPECT_EQ(std::u16string(path), u"?");
}

TEST(Ansi, ReplaceMoveReplaces) {
  test::TempDir tmp;
  tmp.write("a", "new");
  tmp.write("b", "old");
  ASSERT_TRUE(replace_move(tmp.wfile("a"), tmp.wfile("b")));
  EXPECT_EQ(tmp.read("b"), "new");
  EXPECT_FALSE(tmp.exists("a"));
  EXPECT_FALSE(replace_move(tmp.wfile("a"), tmp.wfile("b")));  // nothing to move
  EXPECT_EQ(tmp.read("b"), "new");
}

}  // namespace
}  // namespace ke
