#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/memory.h"

namespace ke {
namespace {

template <size_t N>
int compare_bytes(const void* a, const void* b) {
  return std::memcmp(a, b, N);
}

template <size_t N>
struct Elem {
  uint8_t b[N];
  bool operator<(const Elem& o) const { return std::memcmp(b, o.b, N) < 0; }
};

// Sorts the same data with sort_array and std::sort. Equal elements are byte-identical,
// so the results must match exactly even though the sort is unstable.
template <size_t N>
void check_sizes(std::mt19937& rng) {
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 40; ++n) counts.push_back(n);
  for (size_t n : {63u, 64u, 65u, 100u, 257u, 999u, 1000u, 2000u}) counts.push_back(n);
  for (size_t n : counts) {
    for (int shape = 0; shape < 5; ++shape) {
      std::vector<Elem<N>> data(n);
      for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < N; ++k) {
          uint32_t r = rng();
          switch (shape) {
            case 0:
              data[i].b[k] = uint8_t(r);
              break;  // random
            case 1:
              data[i].b[k] = uint8_t(r % 3);
              break;  // many duplicates
            case 2:
              data[i].b[k] = 7;
              break;  // all equal
            case 3:
              data[i].b[k] = uint8_t(k == 0 ? i : r);
              break;  // rising
            default:
              data[i].b[k] = uint8_t(k == 0 ? n - i : 0);  // falling
          }
        }
      }
      auto expected = data;
      std::sort(expected.begin(), expected.end());
      sort_array(data.data(), n, N, compare_bytes<N>);
      ASSERT_TRUE(n == 0 || std::memcmp(data.data(), expected.data(), n * N) == 0)
          << "count " << n << " size " << N << " shape " << shape;
    }
  }
}

TEST(SortArray, MatchesStdSortForManySizesAndShapes) {
  std::mt19937 rng(12345);
  check_sizes<1>(rng);
  check_sizes<3>(rng);
  check_sizes<4>(rng);
  check_sizes<8>(rng);
  check_sizes<24>(rng);
}

int g_compares = 0;
int counting_compare(const void* a, const void* b) {
  ++g_compares;
  int x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

TEST(SortArray, SixBySelectionSevenByOnePartition) {
  // Selection over six elements always makes 5+4+3+2+1 comparisons.
  int six[] = {3, 1, 2, 6, 5, 4};
  g_compares = 0;
  sort_array(six, 6, sizeof(int), counting_compare);
  EXPECT_EQ(g_compares, 15);
  EXPECT_TRUE(std::is_sorted(six, six + 6));

  // Seven: the middle element (4) is swapped to the front as the pivot, giving
  // 4 2 3 1 5 6 7. The lower index passes 2,3,1 and stops at 5 (4 comparisons), the upper
  // passes 7,6,5 and stops at 1 (4); the two parts of three are then sorted by selection
  // (3 + 3).
  int seven[] = {1, 2, 3, 4, 5, 6, 7};
  g_compares = 0;
  sort_array(seven, 7, sizeof(int), counting_compare);
  EXPECT_TRUE(std::is_sorted(seven, seven + 7));
  EXPECT_EQ(g_compares, 4 + 4 + 3 + 3);
}

struct Tagged {
  int key;
  char tag;
};
int compare_keys(const void* a, const void* b) {
  int x = static_cast<const Tagged*>(a)->key, y = static_cast<const Tagged*>(b)->key;
  return (x > y) - (x < y);
}

TEST(SortArray, SelectionKeepsTheFirstOfEqualMaxima) {
  // The first 5 (a) is the maximum found and goes last; then b is the larger of c and b
  // and stays in place. Preferring the later of equal maxima would give c a b instead.
  Tagged t[] = {{5, 'a'}, {5, 'b'}, {1, 'c'}};
  sort_array(t, 3, sizeof(Tagged), compare_keys);
  EXPECT_EQ(std::string({t[0].tag, t[1].tag, t[2].tag}), "cba");
}

TEST(SortArray, NothingToDoForShortOrZeroSize) {
  int one[] = {5};
  g_compares = 0;
  sort_array(one, 1, sizeof(int), counting_compare);
  sort_array(nullptr, 0, sizeof(int), counting_compare);
  int two[] = {2, 1};
  sort_array(two, 2, 0, counting_compare);
  EXPECT_EQ(g_compares, 0);
  EXPECT_EQ(two[0], 2);
}

}  // namespace
}  // namespace ke
