/*
 * Tests SpeedHistory, which keeps the last kSpeedSamples up/down samples oldest first, and
 * speed_plot, which maps sample indices and speeds to pixels. scale_top is the kept maximum
 * rounded up to a multiple of 1024, at least 1024, without wrapping.
 */
#include "ui/detail_speed.h"

#include <gtest/gtest.h>

namespace ke {
namespace {

TEST(SpeedHistory, KeepsTheLast120SamplesOldestFirst) {
  SpeedHistory h;
  EXPECT_EQ(h.scale_top(), 1024u) << "at least 1024";
  // 130 samples into 120 slots drop the first ten, so slot 0 holds 11.
  for (uint32_t i = 1; i <= 130; ++i) h.add({i, 2 * i});
  EXPECT_EQ(h.up(0), 11u);
  EXPECT_EQ(h.up(kSpeedSamples - 1), 130u);
  EXPECT_EQ(h.down(kSpeedSamples - 1), 260u);
  EXPECT_EQ(h.scale_top(), 1024u);
  h.add({1025, 0});
  EXPECT_EQ(h.scale_top(), 2048u) << "rounded up to a multiple of 1024";
  h.add({0, 2048});
  EXPECT_EQ(h.scale_top(), 2048u);
  EXPECT_EQ(scale_label(h.scale_top()), u"2.0");
  h.add({0xFFFFFFFF, 0});
  EXPECT_GE(h.scale_top(), 0xFFFFFC00u) << "the top does not wrap";
}

TEST(SpeedHistory, PlotGeometry) {
  // For 400 × 200 the margins are 30 left, 10 right, 10 top and 20 bottom; 1024 of 2048 lands
  // halfway, at (180 + 10) / 2 = 95.
  const SpeedPlot p = speed_plot(400, 200);
  EXPECT_EQ(p.left, 30);
  EXPECT_EQ(p.right, 390);
  EXPECT_EQ(p.top, 10);
  EXPECT_EQ(p.bottom, 180);
  EXPECT_EQ(p.x_of(0), 30);
  EXPECT_EQ(p.x_of(kSpeedSamples - 1), 390);
  EXPECT_EQ(p.y_of(0, 2048), 180);
  EXPECT_EQ(p.y_of(2048, 2048), 10);
  EXPECT_EQ(p.y_of(1024, 2048), 95);
  EXPECT_EQ(p.y_of(9999, 2048), 10) << "clamped to the top";
  // Label sizes larger than the defaults widen the margins: 52 on the left and 200 − 26 = 174 at
  // the bottom.
  const SpeedPlot roomy = speed_plot(400, 200, 52, 26);
  EXPECT_EQ(roomy.left, 52) << "wide scale labels move the plot right";
  EXPECT_EQ(roomy.bottom, 174);
  EXPECT_EQ(speed_plot(400, 200, 12, 8).left, 30);
  const SpeedPlot tiny = speed_plot(10, 10);
  EXPECT_LT(tiny.left, tiny.right);
  EXPECT_LT(tiny.top, tiny.bottom);
}

}  // namespace
}  // namespace ke
