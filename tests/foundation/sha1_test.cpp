/*
 * Checks SHA-1 digests against standard vectors, including message lengths around the 64-byte
 * block padding edge. Each test runs once with the portable engine and once with the
 * SHA-instruction engine, and the latter is skipped where the CPU lacks the instructions. The
 * fixture saves the current engine in SetUp and restores it in TearDown, so one run's choice does
 * not carry into later tests. A million-byte input is also fed in pieces of varying size, and a
 * separate test compares both engines over many lengths.
 */
#include "foundation/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ke {
namespace {

// Writes two lowercase hex digits per byte, high nibble first.
std::string hex(const uint8_t* d, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

std::string digest_of(const std::string& s) {
  uint8_t d[kSha1Size];
  sha1_digest(s.data(), s.size(), d);
  return hex(d, kSha1Size);
}

// Runs each test once per compression engine the CPU offers.
class Sha1Test : public ::testing::TestWithParam<Sha1Engine> {
 protected:
  void SetUp() override {
    saved_ = sha1_engine();
    // sha1_set_engine returns false when the engine is unavailable; saved_ is already set, so
    // TearDown still restores the previous engine.
    if (!sha1_set_engine(GetParam())) GTEST_SKIP() << "CPU has no SHA instructions";
  }
  void TearDown() override { (void)sha1_set_engine(saved_); }

 private:
  Sha1Engine saved_ = Sha1Engine::kPortable;
};

TEST_P(Sha1Test, StandardVectors) {
  EXPECT_EQ(digest_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(digest_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // Message lengths around the padding boundary (55, 56, 63, 64 bytes).
  EXPECT_EQ(digest_of(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  EXPECT_EQ(digest_of(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
  EXPECT_EQ(digest_of(std::string(63, 'a')), "03f09f5b158a7a8cdad920bddc29b81c18a551f5");
  EXPECT_EQ(digest_of(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST_P(Sha1Test, MillionBytesInUnevenPieces) {
  const std::string million(1000000, 'a');
  const char* expected = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";
  EXPECT_EQ(digest_of(million), expected);

  Sha1 ctx;
  sha1_init(ctx);
  size_t done = 0;
  for (size_t step = 0; done < million.size(); ++step) {
    // Piece sizes cycle below 300: step 1 gives 7919 % 300 = 119, step 2 gives 15838 % 300 = 238.
    size_t n = (step * 7919) % 300;  // 0 included: must change nothing
    // Clamps the last piece so the total is exactly one million bytes.
    if (n > million.size() - done) n = million.size() - done;
    sha1_update(ctx, million.data() + done, n);
    done += n;
  }
  uint8_t d[kSha1Size];
  sha1_final(ctx, d);
  EXPECT_EQ(hex(d, kSha1Size), expected);
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha1Test,
                         ::testing::Values(Sha1Engine::kPortable, Sha1Engine::kShaNi),
                         [](const auto& info) {
                           return info.param == Sha1Engine::kShaNi ? "ShaNi" : "Portable";
                         });

TEST(Sha1Engines, AgreeOnManyLengths) {
  if (!sha1_cpu_has_sha_ni()) GTEST_SKIP() << "CPU has no SHA instructions";
  const Sha1Engine saved = sha1_engine();
  std::vector<uint8_t> data(1500);
  // Builds a fixed byte pattern, e.g. i = 8 gives 8*131 + 1 = 1049, kept as 25.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 3));
  // Lengths run 0, 37, 74 … 1480, crossing many block and padding boundaries.
  for (size_t n = 0; n <= data.size(); n += 37) {
    uint8_t a[kSha1Size], b[kSha1Size];
    ASSERT_TRUE(sha1_set_engine(Sha1Engine::kPortable));
    sha1_digest(data.data(), n, a);
    ASSERT_TRUE(sha1_set_engine(Sha1Engine::kShaNi));
    sha1_digest(data.data(), n, b);
    EXPECT_EQ(hex(a, kSha1Size), hex(b, kSha1Size)) << n;
  }
  (void)sha1_set_engine(saved);
}

}  // namespace
}  // namespace ke
