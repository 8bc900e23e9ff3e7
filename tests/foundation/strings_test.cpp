/*
 * Exercises text helpers for narrow and char16_t strings: chained and bounded copies, heap
 * duplicates released with mem_free, byte-exact prefix tests, and in-place splitting at a
 * character, a line end or a token. It also covers trimming, in-place URL decoding, the owning
 * wrappers OwnedWide and OwnedNarrow, and case-insensitive file-name comparison. The splitting
 * helpers write terminators into the caller's text, so each case works on its own writable copy.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/text.h"

namespace ke {
namespace {

TEST(Strings, CopyChainsAndBoundedCopyTerminates) {
  char buf[16];
  // copy_text returns a pointer to the terminator it wrote, so nesting calls appends.
  char* end = copy_text(copy_text(buf, "ab"), "cd");
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(end, buf + 4);

  char16_t w[4];
  // A capacity of 4 holds 3 characters plus the terminator; a capacity of 1 holds only the
  // terminator.
  copy_bounded(w, 4, u"abcdef");
  EXPECT_EQ(std::u16string(w), u"abc");
  copy_bounded(w, 1, u"abc");
  EXPECT_EQ(w[0], 0);
  char n[8];
  copy_bounded(n, sizeof n, "ab");
  EXPECT_STREQ(n, "ab");
}

TEST(Strings, Duplicates) {
  char* a = dup_text("hello");
  EXPECT_STREQ(a, "hello");
  char* b = dup_text_n("hello", 3);
  EXPECT_STREQ(b, "hel");
  char16_t* c = dup_text_n(u"hello", 2);
  EXPECT_EQ(std::u16string(c), u"he");
  auto* d = static_cast<uint8_t*>(dup_bytes("a\0b", 3));
  EXPECT_EQ(std::memcmp(d, "a\0b", 3), 0);
  // Null input gives null rather than an empty allocation.
  EXPECT_EQ(dup_text(static_cast<const char*>(nullptr)), nullptr);
  mem_free(a);
  mem_free(b);
  mem_free(c);
  mem_free(d);
}

TEST(Strings, PrefixTest) {
  EXPECT_TRUE(starts_with_text("magnet:?xt", "magnet:"));
  EXPECT_TRUE(starts_with_text("abc", ""));
  EXPECT_FALSE(starts_with_text("Magnet:", "magnet:"));  // byte-exact
  EXPECT_FALSE(starts_with_text("mag", "magnet"));
  EXPECT_TRUE(starts_with_text(u"http://x", u"http://"));
}

TEST(Strings, CutAtAndCutLine) {
  char s[] = "key=value=more";
  char* rest = cut_at(s, '=');
  EXPECT_STREQ(s, "key");
  EXPECT_STREQ(rest, "value=more");
  // rest + 6 is "more", which has no '=', so cut_at returns nullptr.
  EXPECT_EQ(cut_at(rest + 6, '='), nullptr);

  struct Case {
    const char* text;
    const char* first;
    const char* rest;  // nullptr: no line feed
  };
  // A CR is dropped only directly before an LF, so "a\rb\n" keeps its CR. Text with no LF returns
  // nullptr and is left whole, including a trailing CR.
  const Case cases[] = {
      {"a\r\nb", "a", "b"}, {"a\nb\n", "a", "b\n"}, {"\r\n", "", ""},
      {"a\rb\n", "a\rb", ""}, {"no end\r", "no end\r", nullptr},
  };
  for (const auto& c : cases) {
    std::string buf = c.text;
    char* next = cut_line(buf.data());
    EXPECT_STREQ(buf.c_str(), c.first) << c.text;
    if (c.rest) {
      ASSERT_NE(next, nullptr) << c.text;
      EXPECT_STREQ(next, c.rest);
    } else {
      EXPECT_EQ(next, nullptr) << c.text;
    }
  }
  char16_t w[] = u"x\r\ny";
  EXPECT_EQ(std::u16string(cut_line(w)), u"y");
  EXPECT_EQ(std::u16string(w), u"x");
}

TEST(Strings, TokenWalk) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {"solo", {"solo"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string buf = c.text;
    std::vector<std::string> got;
    // The loop stops at the terminator, so a trailing separator adds no empty token ("a," gives
    // only "a"), while an empty middle field does.
    for (char* cur = buf.data(); *cur;) got.emplace_back(next_token(cur, ','));
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  char16_t w[] = u"1|2";
  char16_t* cur = w;
  EXPECT_EQ(std::u16string(next_token(cur, u'|')), u"1");
  EXPECT_EQ(std::u16string(next_token(cur, u'|')), u"2");
  // After the last token, cur points at the terminator, which ends a walk.
  EXPECT_EQ(*cur, 0);
}

TEST(Strings, TrimSpacesAndTabs) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u" \t a b\t ", u"a b"}, {u"x", u"x"}, {u" \t ", u""}, {u"", u""}, {u"\na ", u"\na"},
  };
  for (const auto& [in, out] : cases) {
    std::u16string buf = in;
    EXPECT_EQ(std::u16string(trim_spaces(buf.data())), out);
  }
}

TEST(UrlDecode, InPlace) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"a+b%20c", "a b c"},
      {"%41%6a%4A", "AjJ"},
      {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},    // a trailing '%' is kept
      {"x%4", "x%4"},      // one character after '%': kept, nothing read past the end
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // An exact-size heap copy, so a read past the terminator shows under ASan.
    char* buf = dup_text(c.in);
    // url_decode returns the decoded length and terminates there. '+' becomes a space, hex digits
    // may be either case, and a '%' without two following characters is copied as is.
    size_t n = url_decode(buf);
    EXPECT_EQ(std::string(buf, n), c.out) << c.in;
    EXPECT_EQ(buf[n], 0);
    mem_free(buf);
  }
}

TEST(OwnedText, Assignments) {
  OwnedWide w;
  EXPECT_EQ(w.get(), nullptr);
  // assign(nullptr) gives an empty string, while assign_or_none(nullptr) at 440 leaves null.
  w.assign(nullptr);
  ASSERT_NE(w.get(), nullptr);
  EXPECT_TRUE(w.empty());
  w.assign(u"name");
  EXPECT_EQ(std::u16string(w.get()), u"name");
  // Assigning from the object's own buffer must keep the text intact.
  w.assign(w.get());  // from itself
  EXPECT_EQ(std::u16string(w.get()), u"name");
  w.assign_or_none(nullptr);
  EXPECT_EQ(w.get(), nullptr);
  // adopt takes the dup_text result; the test does not free it separately.
  w.adopt(dup_text(u"heap"));
  EXPECT_EQ(std::u16string(w.get()), u"heap");
  assign_utf8(w, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(std::u16string(w.get()), u"\u00e9t\u00e9");
  // The move leaves the source null.
  OwnedWide moved = std::move(w);
  EXPECT_EQ(w.get(), nullptr);
  EXPECT_EQ(std::u16string(moved.get()), u"\u00e9t\u00e9");
  moved.clear();
  EXPECT_EQ(moved.get(), nullptr);

  OwnedNarrow n;
  n.assign("x");
  EXPECT_STREQ(n.get(), "x");
}

}  // namespace
}  // namespace ke

// Checks equality and prefix separately: "/Down/Album" starts with "/down" without being equal,
// and Latin-1 capitals such as U+00C9 fold to lower case, while U+00D7 and U+00F7 stay distinct.
TEST(CaseFold, ComparesFileNamesWithoutRegardToCase) {
  struct Case {
    std::u16string_view a, b;
    bool equal, starts;
  };
  const Case cases[] = {
      {u"Thumbs.DB", u"thumbs.db", true, true},
      {u"\u00C9T\u00C9", u"\u00E9t\u00E9", true, true},  // Latin-1 capitals fold
      {u"\u00D7", u"\u00F7", false, false},              // the multiplication sign is no letter
      {u"/Down/Album", u"/down", false, true},
      {u"/do", u"/down", false, false},
      {u"", u"", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ke::equal_nocase(c.a, c.b), c.equal) << int(c.a.size());
    EXPECT_EQ(ke::starts_nocase(c.a, c.b), c.starts) << int(c.a.size());
  }
}
