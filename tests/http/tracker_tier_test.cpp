/*
 * Tests the tier list helpers on their own, with a fake owner pointer. They show how
 * add_tracker_url trims a URL and either joins a given tier or opens a new one, and what a new
 * tier starts with. They also show how reference counts keep a tier alive past release_all_tiers.
 */
#include "http/tracker_tier.h"

#include <gtest/gtest.h>

namespace ke {
namespace {

TEST(TrackerTier, AddTrackerUrlMakesAndFillsTiers) {
  TrackerList list;
  Torrent* owner = reinterpret_cast<Torrent*>(0x1000);
  TrackerTier* a = add_tracker_url(list, owner, u"\t http://a/announce  ", nullptr);
  // Passing a tier adds the URL to it and returns that same tier.
  EXPECT_EQ(add_tracker_url(list, owner, u"http://b/announce", a), a);
  TrackerTier* c = add_tracker_url(list, owner, u"udp://c", nullptr);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], c);
  EXPECT_EQ(a->urls, (std::vector<std::u16string>{u"http://a/announce", u"http://b/announce"}));
  EXPECT_EQ(a->owner, owner);
  EXPECT_EQ(a->interval, 180u);
  EXPECT_EQ(a->last_event, kEventStopped);
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(a->last_announce, 0u);
  release_all_tiers(list);
}

TEST(TrackerTier, TierWithARequestOutlivesItsTorrent) {
  TrackerList list;
  TrackerTier* tier = add_tracker_url(list, reinterpret_cast<Torrent*>(0x1000), u"x", nullptr);
  // With refs at 2, release_all_tiers empties the list and clears owner but leaves the tier one
  // reference, which release_tier drops.
  tier->refs++;  // a request in flight
  release_all_tiers(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(tier->owner, nullptr);
  EXPECT_EQ(tier->refs, 1);
  release_tier(tier);  // the request ends; ASan reports a leak or double free
}

TEST(TrackerTier, TrimBlanks) {
  EXPECT_EQ(trim_blanks(u" \t a b \t"), u"a b");
  EXPECT_EQ(trim_blanks(u" \t "), u"");
  EXPECT_EQ(trim_blanks(u"\na"), u"\na");  // only blanks and tabs
}

}  // namespace
}  // namespace ke
