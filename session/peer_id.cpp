/*
 * Builds this run's peer id from a fixed prefix, a build word and random bytes, and draws the
 * tracker key, keeping both in globals.
 */
#include "session/peer_id.h"

#include "foundation/random.h"

namespace ke {

PeerId our_peer_id{};
uint32_t tracker_key = 0;

PeerId make_peer_id(uint32_t (*next_random)()) {
  static constexpr char kPrefix[] = "-KE131B-";
  PeerId id{};
  for (int i = 0; i < 8; ++i) id[i] = uint8_t(kPrefix[i]);
  constexpr uint16_t kBuildWord = 0x8000 + 380;
  id[8] = uint8_t(kBuildWord & 0xFF);
  id[9] = uint8_t(kBuildWord >> 8);
  uint32_t value = 0;
  for (int i = 10; i < 20; ++i) {
    if (i == 12 || i == 16) value = next_random();
    // Each draw is spent as four base-255 digits, lowest first, and adding 1 keeps every byte
    // nonzero.
    id[i] = uint8_t(value % 255 + 1);
    value /= 255;
  }
  return id;
}

void generate_peer_identity() {
  our_peer_id = make_peer_id(random_u32);
  tracker_key = random_u32();
}

}  // namespace ke
