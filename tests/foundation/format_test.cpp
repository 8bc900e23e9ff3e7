#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "foundation/memory.h"

namespace ke {
namespace {

// Formats a single argument and checks that the returned length matches the terminated text, so
// every table row also tests the count.
std::string fmt1(const char* format, FormatArg a) {
  char out[256];
  size_t n = format_args(out, format, &a, 1);
  EXPECT_EQ(n, std::strlen(out)) << format;
  return std::string(out, n);
}

struct NarrowCase {
  const char* format;
  int64_t value;
  const char* expected;
};

TEST(Format, IntegerConversions) {
  // Notes on the rows: %c keeps only the low 8 bits, so 0x141 prints A; the zero flag has no
  // effect on %s, where a zero value reads as a null string and prints <NULL>; %.0d of 0 still
  // prints one digit.
  const NarrowCase cases[] = {
      {"%d", 0, "0"},
      {"%d", -1, "-1"},
      {"%i", 2147483647, "2147483647"},
      {"%d", 0xFFFFFFFFLL, "-1"},  // without L only the low word counts, sign-extended
      {"%u", -1, "4294967295"},    // ... and zero-extended for the others
      {"%x", -1, "ffffffff"},
      {"%Ld", 1LL << 40, "1099511627776"},
      {"%Ld", INT64_MIN, "-9223372036854775808"},
      {"%Lu", -1, "18446744073709551615"},
      {"%LX", 0xDEADBEEFCAFEll, "DEADBEEFCAFE"},
      {"%ld", 5, "5"},
      {"%-5d", 42, "42   "},
      {"%5d", 42, "   42"},
      {"%05d", -42, "-0042"},
      {"%-05d", 42, "42   "},
      {"%+d", 7, "+7"},
      {"%+d", -7, "-7"},
      {"% d", 7, " 7"},
      {"%+u", 7, "7"},
      {"%.8X", 255, "000000FF"},
      {"%8.4x", 255, "    00ff"},
      {"%.0d", 0, "0"},
      {"%#x", 255, "0xff"},
      {"%#X", 255, "0XFF"},
      {"%#6x", 255, "  0xff"},
      {"%#06x", 255, "0x00ff"},
      {"%#o", 8, "10"},
      {"%o", 8, "10"},
      {"%b", 10, "1010"},
      {"%c", 'A', "A"},
      {"%c", 0x141, "A"},
      {"%3c", 'A', "  A"},
      {"%-3c|", 'A', "A  |"},
      {"%%%d", 1, "%1"},
      {"%q%d", 9, "9"},  // unlisted letter: nothing written, argument left for %d
      {"%", 1, ""},
      {"a%", 1, "a"},
      {"%.d", 3, "3"},
      // Flag combinations: '-' beats '0'; sign and prefix come before the zero fill;
      // the zero fill and the precision zeros add up.
      {"%0-5d|", 42, "42   |"},
      {"%+05d", 7, "+0007"},
      {"% 05d", 7, " 0007"},
      {"% +d", 7, "+7"},
      {"%-#6x|", 255, "0xff  |"},
      {"%#.4x", 255, "0x00ff"},
      {"%#8.4X", 255, "  0X00FF"},
      {"%08.3d", 5, "00000005"},
      {"%+.3d", -5, "-005"},
      {"%#d", 5, "5"},
      {"%05s", 0, "<NULL>"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt1(c.format, c.value), c.expected) << c.format;
}

TEST(Format, FixedPoint) {
  // The integer is scaled down by ten to the power of the precision: %:.1d of 1234 prints 123.4,
  // and 5 with .2 prints 0.05. Width, sign and zero flags apply to the whole number.
  const NarrowCase cases[] = {
      {"%:.1d", 0, "0.0"},     {"%:.1d", 1234, "123.4"}, {"%:.1d", -5, "-0.5"},
      {"%:.2d", 5, "0.05"},    {"%:.2d", 12, "0.12"},    {"%:.2d", 100, "1.00"},
      {"%:.3d", 1, "0.001"},   {"%:6.1d", 12, "   1.2"}, {"%-:6.1d|", 12, "1.2   |"},
      {"%0:6.1d", -12, "-001.2"}, {"%+:.1d", 5, "+0.5"},
      {"%+:6.2d", 5, " +0.05"},   {"%0:6.2d", -5, "-00.05"}, {"%:.2Lu", 1LL << 40, "10995116277.76"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt1(c.format, c.value), c.expected) << c.format;
  // A long precision only adds zeros before the digits; it has no fixed digit budget.
  EXPECT_EQ(fmt1("%:.200d", 5), "0." + std::string(199, '0') + "5");
  // With L, -1 gives 64 one-bits in binary, and precision 70 puts 6 zeros after the point before
  // them.
  EXPECT_EQ(fmt1("%:.70Lb", -1), "0." + std::string(6, '0') + std::string(64, '1'));
}

TEST(Format, StarWidthAndPrecision) {
  char out[64];
  // Returns the length written, 7 here: two brackets plus 42 padded to 5.
  EXPECT_EQ(format_into(out, "[%*d]", 5, 42), 7u);
  EXPECT_STREQ(out, "[   42]");
  // A negative star width means left alignment.
  format_into(out, "[%*d]", -5, 42);
  EXPECT_STREQ(out, "[42   ]");
  format_into(out, "[%.*d]", 4, 42);
  EXPECT_STREQ(out, "[0042]");
  format_into(out, "[%.*s]", -3, "abc");  // below 1 becomes 0
  EXPECT_STREQ(out, "[]");
  format_into(out, "[%.*d|%.*d]", 0, 0, -1, 7);  // zero is still one digit
  EXPECT_STREQ(out, "[0|7]");
  // Both stars are taken in order: width 4, then precision 2.
  format_into(out, "[%*.*s]", 4, 2, "abc");
  EXPECT_STREQ(out, "[  ab]");
  // '*' consumes its argument even when the letter is unlisted.
  format_into(out, "%*q%d", 7, 8);
  EXPECT_STREQ(out, "8");
}

TEST(Format, Strings) {
  char out[64];
  format_into(out, "%s|%5s|%-5s|%.2s", "abc", "ab", "ab", "abc");
  EXPECT_STREQ(out, "abc|   ab|ab   |ab");
  format_into(out, "%s %S", static_cast<const char*>(nullptr),
              static_cast<const char16_t*>(nullptr));
  EXPECT_STREQ(out, "<NULL> <NULL>");
  format_into(out, "%S", u"h\u00e9\u0141");  // each unit keeps its low 8 bits
  EXPECT_STREQ(out, "h\xe9\x41");
  format_into(out, "%.2S", u"wxyz");
  EXPECT_STREQ(out, "wx");
  std::string s = "owned";
  // A std::string argument is also accepted for %s.
  format_into(out, "%s", s);
  EXPECT_STREQ(out, "owned");
  // The precision bounds the read: the source need not be terminated.
  const char unterminated[3] = {'a', 'b', 'c'};
  format_into(out, "%.3s", unterminated);
  EXPECT_STREQ(out, "abc");
}

TEST(Format, RawBytesAndUrlEscape) {
  char out[64];
  const uint8_t bytes[] = {0x00, 0x41, 0x2D, 0x7A};
  // Bytes other than the plain letters here become % and two lowercase hex digits: 0x00 and '-'
  // take three characters each, A and z one each, giving 8.
  EXPECT_EQ(format_into(out, "%.4U", bytes), 8u);
  EXPECT_STREQ(out, "%00A%2dz");
  // The pieces are a, %20, b, %2f and %ff: 11 characters.
  EXPECT_EQ(format_into(out, "%U", "a b/\xff"), 11u);
  EXPECT_STREQ(out, "a%20b%2f%ff");
  EXPECT_EQ(format_into(out, "%U", "ab\0cd"), 2u);  // no precision: stops at the NUL
  EXPECT_STREQ(out, "ab");

  const uint8_t raw[] = {'x', 0, 0, 'y', 'z'};
  std::memset(out, '#', sizeof out);
  // %m copies raw bytes, NULs included, so the 7-byte compare also checks the terminator after >.
  EXPECT_EQ(format_into(out, "<%.4m>", raw), 6u);
  EXPECT_EQ(std::memcmp(out, "<x\0\0y>", 7), 0);
  EXPECT_EQ(format_into(out, "%10.2m", raw), 2u);  // width ignored
  // Star precision works for %m too.
  EXPECT_EQ(format_into(out, "%.*m|", 3, raw), 4u);
  EXPECT_EQ(std::memcmp(out, "x\0\0|", 5), 0);
}

TEST(Format, Pointer) {
  char out[64];
  format_into(out, "%p", reinterpret_cast<const void*>(0x1234));
  // Pointers print with 0x and at least 8 hex digits.
  EXPECT_STREQ(out, "0x00001234");
  format_into(out, "%p", static_cast<const void*>(nullptr));
  EXPECT_STREQ(out, "0x00000000");
  format_into(out, "%8p", reinterpret_cast<const void*>(0xab));
  // With a width, the padding is spaces and the digits aren't widened to 8.
  EXPECT_STREQ(out, "    0xab");
}

TEST(Format, MissingArgumentsReadAsZeroAndNull) {
  char out[64];
  format_into(out, "%d %s", 3);
  EXPECT_STREQ(out, "3 <NULL>");
}

TEST(Format, HashAsFiveWords) {
  char out[64];
  // Each 32-bit word becomes 8 uppercase hex digits, 40 in all for five words.
  format_into(out, "%.8X%.8X%.8X%.8X%.8X", 0x01234567u, 0x89ABCDEFu, 0, 0xFFFFFFFFu, 16);
  EXPECT_STREQ(out, "0123456789ABCDEF00000000FFFFFFFF00000010");
}

TEST(WideFormat, Conversions) {
  char16_t out[128];
  // In the wide variant %s takes UTF-16 and %S narrow text, whose bytes widen one to one, so \xe9
  // becomes U+00E9. The 15 units are -3|, three characters plus one pad, |, éz, |B| and ff.
  EXPECT_EQ(wformat_into(out, u"%d|%-4s|%S|%c|%x", -3, u"\u00e9t\u20ac", "\xe9z", 0x142, 255),
            15u);
  EXPECT_EQ(std::u16string(out), u"-3|\u00e9t\u20ac |\u00e9z|B|ff");
  wformat_into(out, u"%s %S", static_cast<const char16_t*>(nullptr),
               static_cast<const char*>(nullptr));
  EXPECT_EQ(std::u16string(out), u"<NULL> <NULL>");
  // m and U are narrow-only: unlisted here, so they consume nothing.
  wformat_into(out, u"%.4m%U%d", 5);
  EXPECT_EQ(std::u16string(out), u"5");
  wformat_into(out, u"%:.2d %Ld %05d", 5, int64_t{1} << 40, -42);
  EXPECT_EQ(std::u16string(out), u"0.05 1099511627776 -0042");
}

TEST(FormatTemp, SlotsHoldUntilNextCall) {
  const char* a = format_temp("%d-%s", 1, "x");
  EXPECT_STREQ(a, "1-x");
  // The previous result may feed the next call.
  const char* b = format_temp("[%s]", a);
  EXPECT_STREQ(b, "[1-x]");
  const char16_t* w = wformat_temp(u"%s!", u"hi");
  EXPECT_EQ(std::u16string(w), u"hi!");
  std::u16string owned = wformat_alloc(u"%d%%", 50);
  EXPECT_EQ(owned, u"50%");
  // w is still read after wformat_alloc, so the owned-string call must leave the temporary slot
  // alone.
  EXPECT_EQ(std::u16string(wformat_temp(u"<%s>", w)), u"<hi!>");
}

TEST(FormatTemp, PerThread) {
  const char* mine = format_temp("main");
  std::string other;
  // The worker's format_temp result must not disturb this thread's, which is still read after the
  // join.
  std::thread t([&] { other = format_temp("worker %d", 2); });
  t.join();
  EXPECT_STREQ(mine, "main");
  EXPECT_EQ(other, "worker 2");
}

TEST(FormatTemp, ClipsAtWorkArea) {
  std::string big(kFormatTempChars * 2, 'a');
  const char* r = format_temp("%s", big);
  // The result is cut to the work area minus one unit for the terminator.
  EXPECT_EQ(std::strlen(r), kFormatTempChars - 1);
  char small[6];
  // format_into_n returns the 5 characters it wrote, not the 9 the number needed.
  EXPECT_EQ(format_into_n(small, sizeof small, "%d", 123456789), 5u);
  EXPECT_STREQ(small, "12345");
}

TEST(BufferPrintf, AppendsWithoutTerminator) {
  ByteBuffer buf;
  buffer_printf(buf, "d%d:", 4);
  buffer_printf(buf, "%.4m", "ab\0c");
  // No terminator is added: 3 bytes of d4: plus 4 raw bytes, NUL included.
  ASSERT_EQ(buf.count, 7u);
  EXPECT_EQ(std::memcmp(buf.data, "d4:ab\0c", 7), 0);
}

}  // namespace
}  // namespace ke
