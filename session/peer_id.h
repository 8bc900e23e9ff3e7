// Our identity towards trackers and peers for this run of the program: the peer id and the
// tracker key, made once at start-up before the network thread runs and read-only after.
#pragma once

#include <array>
#include <cstdint>

namespace ke {

using PeerId = std::array<uint8_t, 20>;

extern PeerId our_peer_id;
extern uint32_t tracker_key;

// "-KE131B-", the build word 0x817C low byte first, then ten bytes in 1..255 from two
// 32-bit random values drawn at positions 12 and 16 (positions 10 and 11 are 0x01).
// `next_random` is called twice.
[[nodiscard]] PeerId make_peer_id(uint32_t (*next_random)());

// Makes our_peer_id, then draws tracker_key (start-up).
void generate_peer_identity();

}  // namespace ke
