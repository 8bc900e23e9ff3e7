/*
 * Exercises the bencode decoder, encoder, typed lookups, builders and file loader. Decoding is
 * strict: integers must be canonical and fit int64, containers must close, nesting stops at
 * kBencMaxDepth, and a failed parse leaves the value at kBencNone. bdecode_all rejects trailing
 * bytes, while bdecode returns the position after one value so a caller can walk a stream.
 * Dictionaries built with dict_set stay sorted in unsigned byte order. benc_load_file tries the
 * file, then its ".new" sibling, then its ".old" sibling.
 */
#include "bencode/bencode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/text.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// Succeeds only when the whole input is exactly one value.
bool parse_all(std::string_view s, BencValue* v) { return bdecode_all(s.data(), s.size(), v); }

// Every accepted input here is canonical, so it must encode back to the same bytes.
struct Accepted {
  const char* input;
  BencKind kind;
  // Checked only when kind is kBencInt; other rows leave it 0.
  int64_t integer;  // for integers
};

TEST(Bdecode, AcceptsAndReencodes) {
  // Re-encoding byte for byte shows that the decoder keeps the input's form. The duplicate "foo"
  // dictionary comes back with both entries in order, so duplicate keys are kept rather than
  // merged. INT64_MAX and INT64_MIN are the exact accepted bounds.
  const Accepted cases[] = {
      {"i0e", kBencInt, 0},
      {"i-12e", kBencInt, -12},
      {"i9223372036854775807e", kBencInt, INT64_MAX},
      {"i-9223372036854775808e", kBencInt, INT64_MIN},
      {"0:", kBencString, 0},
      {"4:spam", kBencString, 0},
      {"le", kBencList, 0},
      {"de", kBencDict, 0},
      {"d4:spam4:eggse", kBencDict, 0},
      {"l4:spami42ed1:ai1eelee", kBencList, 0},
      {"d3:fooi1e3:fooi2ee", kBencDict, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    BencValue v;
    ASSERT_TRUE(parse_all(c.input, &v));
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == kBencInt) {
      EXPECT_EQ(v.integer, c.integer);
    }
    EXPECT_EQ(bencode(v), c.input);
  }
}

TEST(Bdecode, RefusesMalformedInput) {
  // Refused inputs include "-0", leading zeros in integers, integers one past either int64 bound,
  // string lengths longer than the data, missing colons or digits, unclosed containers, non-string
  // dictionary keys, a lone "e", negative lengths and lengths too large to hold.
  const char* const cases[] = {
      "",         "i-0e",    "i00e",     "i01e",      "ie",        "i-e",       "i1",
      "i1x2e",    "i--1e",   "i9223372036854775808e",   "i-9223372036854775809e",
      "i99999999999999999999e",         "5:spam",    "4spam",     "4",         "1a:x",
      "l",        "li1e",    "d",        "d1:a",      "d1:ai1e",   "di1ei2ee",  "dle1:ae",
      "x",        "-1:",     "e",        "99999999999999999999999:x",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    BencValue v;
    EXPECT_FALSE(parse_all(c, &v));
    // Even after partial progress, a failure resets v, so a caller never sees a half-built value.
    EXPECT_EQ(v.kind, kBencNone);
  }
}

// Every string gets a NUL stored after its count bytes, even an empty one, so bytes can serve as a
// C string. view() uses count, so embedded NULs survive.
TEST(Bdecode, StringsCarryAHiddenNul) {
  BencValue v;
  ASSERT_TRUE(parse_all("0:", &v));
  ASSERT_NE(v.bytes, nullptr);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.bytes[0], '\0');
  const std::string with_nul("5:ab\0cd", 7);
  ASSERT_TRUE(parse_all(with_nul, &v));
  EXPECT_EQ(v.view(), std::string_view("ab\0cd", 5));
  EXPECT_EQ(v.bytes[5], '\0');
}

// Unlike integers ("i01e" is refused), string lengths may have leading zeros. Such input does not
// round-trip, because the encoder writes "4:spam".
TEST(Bdecode, LeadingZerosInStringLengthsAreAccepted) {
  BencValue v;
  ASSERT_TRUE(parse_all("004:spam", &v));
  EXPECT_EQ(v.view(), "spam");
}

TEST(Bdecode, ParsesOneValueAndLeavesTheRest) {
  const std::string s = "i1ei2e";
  BencValue v;
  EXPECT_FALSE(bdecode_all(s.data(), s.size(), &v));
  // "i1e" is 3 bytes long, so the first call stops at s+3 and the second at the end.
  const char* next = bdecode(s.data(), s.data() + s.size(), &v);
  ASSERT_EQ(next, s.data() + 3);
  EXPECT_EQ(v.integer, 1);
  next = bdecode(next, s.data() + s.size(), &v);
  EXPECT_EQ(next, s.data() + s.size());
  EXPECT_EQ(v.integer, 2);
}

// The span holds the raw bytes of the value under "info", but only in the top-level dictionary. A
// later top-level "info" overrides an earlier one, and an "info" inside a nested value is ignored.
TEST(Bdecode, InfoSpanOfOutermostDictionaryOnly) {
  struct Case {
    const char* input;
    const char* span;  // nullptr: none
  };
  const Case cases[] = {
      {"d4:infod1:ai1eee", "d1:ai1ee"},
      {"d1:xd4:infoi1eee", nullptr},                 // nested info is ignored
      {"d4:infoi1e1:xd4:infoi2ee4:infoi3ee", "i3e"},  // the last outer key wins
      {"ld4:infoi1eee", nullptr},                    // not a dictionary at the top
      {"d4:infxi1ee", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string s = c.input;
    BencValue v;
    BencSpan span;
    ASSERT_NE(bdecode(s.data(), s.data() + s.size(), &v, &span), nullptr);
    if (c.span == nullptr) {
      EXPECT_FALSE(span.found());
    } else {
      ASSERT_TRUE(span.found());
      EXPECT_EQ(std::string(span.begin, span.size()), c.span);
    }
  }
  // A failed parse reports no span.
  const std::string bad = "d4:infoi1e1:x";
  BencValue v;
  BencSpan span;
  EXPECT_EQ(bdecode(bad.data(), bad.data() + bad.size(), &v, &span), nullptr);
  EXPECT_FALSE(span.found());
}

TEST(Bdecode, NestingDepthIsBounded) {
  // Exactly at the limit parses; one level more is refused.
  auto nested = [](int depth) { return std::string(depth, 'l') + std::string(depth, 'e'); };
  BencValue v;
  // kBencMaxDepth levels of lists parse and one more is refused. The million-bracket inputs hit
  // the same limit, so the parse fails before it recurses deeper.
  EXPECT_TRUE(parse_all(nested(kBencMaxDepth), &v));
  EXPECT_FALSE(parse_all(nested(kBencMaxDepth + 1), &v));
  // A million opening brackets must fail quickly instead of exhausting the stack.
  EXPECT_FALSE(parse_all(std::string(1000000, 'l'), &v));
  EXPECT_FALSE(parse_all(std::string(1000000, 'd'), &v));
  EXPECT_EQ(v.kind, kBencNone);
}

// The declared length is far larger than the one byte after the colon. The parse must fail by
// comparing the length against the end pointer, without touching bytes beyond buf.
TEST(Bdecode, HugeDeclaredLengthReadsNothingPastTheEnd) {
  // The buffer holds exactly the header; a sanitizer build catches any read beyond it.
  const char header[] = {'4', '2', '9', '4', '9', '6', '7', '2', '9', '6', ':', 'x'};
  std::vector<char> buf(header, header + sizeof header);
  BencValue v;
  EXPECT_EQ(bdecode(buf.data(), buf.data() + buf.size(), &v), nullptr);
  EXPECT_EQ(v.kind, kBencNone);
}

TEST(BencLookup, TypedLookupsTreatWrongKindsAsMissing) {
  BencValue d;
  // Key "a" appears twice, first as a dictionary and last as an integer. "c" is 4294967297, one
  // more than 2^32, so its low 32 bits are 1.
  ASSERT_TRUE(parse_all("d1:ad1:xi1ee1:bl3:onei-2ee1:ci4294967297e1:s5:hello"
                        "2:id20:abcdefghijklmnopqrst1:ai9ee",
                        &d));
  // The lookup returns the first matching key. A value of the wrong kind counts as missing: the
  // result is null, or the default for integer lookups.
  EXPECT_NE(dict_get_dict(&d, "a"), nullptr);  // the first "a"
  EXPECT_EQ(dict_get_list(&d, "a"), nullptr);
  EXPECT_EQ(dict_get_int(&d, "a", 7), 7);
  EXPECT_EQ(dict_get_int(&d, "c", 0), 1);  // low 32 bits
  EXPECT_EQ(dict_get_int64(&d, "c", 0), 4294967297LL);
  EXPECT_EQ(dict_get_int64(&d, "missing", -5), -5);
  size_t len = 0;
  EXPECT_STREQ(dict_get_string(&d, "s", &len), "hello");
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(dict_get_string(&d, "b"), nullptr);
  // dict_get_string_of_len returns the string only when its length is exactly the given count; "s"
  // has 5 bytes, not 20.
  EXPECT_NE(dict_get_string_of_len(&d, "id", 20), nullptr);
  EXPECT_EQ(dict_get_string_of_len(&d, "s", 20), nullptr);
  EXPECT_EQ(dict_get_dict(static_cast<const BencValue*>(nullptr), "a"), nullptr);
  EXPECT_EQ(dict_find(dict_get_list(&d, "b"), "a"), nullptr);  // not a dictionary

  const BencValue* list = dict_get_list(&d, "b");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list_get_string(list, 0), "one");
  EXPECT_EQ(list_get_int(list, 1, 0), -2);
  EXPECT_EQ(list_get_int(list, 0, 3), 3);
  EXPECT_EQ(list_get_dict(list, 0), nullptr);
  EXPECT_EQ(list_get_string(list, 2), nullptr);  // past the end
  EXPECT_EQ(list_get_int(list, 99, 4), 4);
}

TEST(BencLookup, WideStringsShareOnePerThreadSlot) {
  BencValue d;
  ASSERT_TRUE(parse_all("d1:a3:abc1:b6:\xc3\xa9t\xc3\xa9!1:ci1ee", &d));
  const char16_t* a = dict_get_wstring(&d, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::u16string(a), u"abc");
  EXPECT_EQ(std::u16string(dict_get_wstring(&d, "b")), u"\u00e9t\u00e9!");
  EXPECT_EQ(dict_get_wstring(&d, "c"), nullptr);
  BencValue l;
  ASSERT_TRUE(parse_all("l1:xe", &l));
  EXPECT_EQ(std::u16string(list_get_wstring(&l, 0)), u"x");
}

// The keys end up in unsigned byte order: "" < "a" < "ab" < "b" < "\xff". Setting "b" a second
// time replaces its value without adding an entry.
TEST(BencBuild, DictSetKeepsKeysSortedAndReplacesValues) {
  BencValue d;
  benc_make_dict(&d);
  benc_set_int(dict_set(&d, "b"), 1);
  benc_set_cstring(dict_set(&d, "a"), "x");
  benc_set_int(dict_set(&d, "ab"), 2);
  benc_set_int(dict_set(&d, "\xff"), 3);  // unsigned order: after every ASCII key
  benc_set_int(dict_set(&d, ""), 4);
  benc_set_cstring(dict_set(&d, "b"), "replaced");
  EXPECT_EQ(bencode(d), "d0:i4e1:a1:x2:abi2e1:b8:replaced1:\xffi3ee");
}

// A null wide string encodes as "0:". benc_adopt_bytes takes over the mem_alloc buffer, so the
// test does not free it. A list slot left at kind none is skipped by the encoder. The two-argument
// bencode returns a mem_alloc buffer that the caller frees with mem_free.
TEST(BencBuild, BuildersEncodeAsExpected) {
  BencValue root;
  benc_make_dict(&root);
  benc_set_int32(dict_set(&root, "neg"), -1);
  benc_set_int(dict_set(&root, "big"), INT64_MIN);
  benc_set_bytes(dict_set(&root, "bin"), "\0\1", 2);
  benc_set_wstring(dict_set(&root, "w"), u"\u00e9");
  benc_set_wstring(dict_set(&root, "nullw"), nullptr);
  char* owned = static_cast<char*>(mem_alloc(3));
  std::memcpy(owned, "own", 3);
  benc_adopt_bytes(dict_set(&root, "own"), owned, 3);
  BencValue* list = dict_set(&root, "l");
  benc_make_list(list);
  for (int i = 0; i < 3; ++i) benc_set_int(list_append(list), i);
  benc_make_dict(list_append(list));
  (void)list_append(list);  // left empty: encodes as nothing
  std::string expected = "d3:bigi-9223372036854775808e3:bin2:";
  expected += std::string("\0\1", 2);
  expected += "1:lli0ei1ei2edee3:negi-1e5:nullw0:3:own3:own1:w2:\xc3\xa9" "e";
  EXPECT_EQ(bencode(root), expected);
  size_t n = 0;
  char* raw = bencode(root, &n);
  EXPECT_EQ(std::string(raw, n), bencode(root));
  mem_free(raw);
}

// Keys compare over their full length, so the C string "a" stops before the NUL and misses. The
// 3-byte string_view finds the key.
TEST(BencBuild, KeysWithNulBytesRoundTrip) {
  const std::string s("d3:a\0bi1ee", 10);
  BencValue v;
  ASSERT_TRUE(parse_all(s, &v));
  EXPECT_EQ(bencode(v), s);
  EXPECT_EQ(dict_find(&v, "a"), nullptr);
  EXPECT_NE(dict_find(&v, std::string_view("a\0b", 3)), nullptr);
}

// Two threads encode different values 20000 times each, and every result must match. This shows
// that concurrent encodings do not share output that one thread could corrupt for the other.
TEST(BencEncode, ConcurrentEncodingsDoNotInterfere) {
  BencValue a, b;
  ASSERT_TRUE(parse_all("d4:listl1:a1:b1:cee", &a));
  ASSERT_TRUE(parse_all("li1ei2ei3ei4ee", &b));
  bool ok_a = true, ok_b = true;
  std::thread ta([&] {
    for (int i = 0; i < 20000; ++i) ok_a &= bencode(a) == "d4:listl1:a1:b1:cee";
  });
  std::thread tb([&] {
    for (int i = 0; i < 20000; ++i) ok_b &= bencode(b) == "li1ei2ei3ei4ee";
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
}

class BencLoadFile : public test::TempDirTest {};

// Whenever the main file is missing or does not parse whole, the load falls back to ".new" before
// ".old" and reports kBencLoadedFallback. Only a good main file gives kBencLoadedFile.
TEST_F(BencLoadFile, FallsBackToNewThenOld) {
  const std::u16string path = tmp.wfile("state.dat");
  BencValue v;
  EXPECT_EQ(benc_load_file(path, &v), kBencLoadNone);

  tmp.write("state.dat.old", "i3e");
  EXPECT_EQ(benc_load_file(path, &v), kBencLoadedFallback);
  EXPECT_EQ(v.integer, 3);

  tmp.write("state.dat.new", "i2e");
  EXPECT_EQ(benc_load_file(path, &v), kBencLoadedFallback);
  EXPECT_EQ(v.integer, 2);

  tmp.write("state.dat", "i1etrailing");  // does not parse whole
  EXPECT_EQ(benc_load_file(path, &v), kBencLoadedFallback);
  EXPECT_EQ(v.integer, 2);

  tmp.write("state.dat", "i1e");
  EXPECT_EQ(benc_load_file(path, &v), kBencLoadedFile);
  EXPECT_EQ(v.integer, 1);
}

// A path that exists but cannot be read as a file counts as a read error, not as a missing file,
// and v is left empty.
TEST_F(BencLoadFile, UnreadableFileIsAReadError) {
  tmp.write("state.dat/inside", "x");  // a folder where the file should be
  BencValue v;
  EXPECT_EQ(benc_load_file(tmp.wfile("state.dat"), &v), kBencLoadReadError);
  EXPECT_EQ(v.kind, kBencNone);
}

}  // namespace
}  // namespace ke
