// What the user interface shows of a torrent: progress, ratio, time left, the seeding goal,
// peer counts, availability and the status text; and the piece offered to a peer while
// super-seeding.
//
// Engine lock held (the GUI thread copies these into its snapshots).
#pragma once

#include <cstdint>
#include <string>

namespace ke {

struct Torrent;

// Per mille of the wanted bytes received; 1000 only once every wanted piece is verified
// (999 while the last one is not).
[[nodiscard]] uint32_t progress_permille(const Torrent& t);
// Uploaded per mille of downloaded, or of the total size while nothing was downloaded.
[[nodiscard]] uint64_t ratio_permille(const Torrent& t);
// Seconds until the download completes, or, once complete, until the seeding goal is met;
// -1 for never (nothing moving).
[[nodiscard]] int64_t eta_seconds(const Torrent& t);
// The seeding goal in force (the torrent's own or the settings') is not met yet.
[[nodiscard]] bool goal_not_reached(const Torrent& t);

struct PeerCounts {
  uint32_t connected_seeds = 0;
  uint32_t connected_peers = 0;  // connections whose peer lacks some piece
  uint32_t known_seeds = 0;
  uint32_t known_peers = 0;
  uint32_t scrape_seeds = 0;  // the highest counts any tier's scrape reported
  uint32_t scrape_leechers = 0;
};
[[nodiscard]] PeerCounts peer_counts(const Torrent& t);

// The piece to offer a connection with `bitfield` (memory order, `bytes` long) while
// super-seeding: one we have, it lacks, and nobody is being offered, of the lowest
// availability, chosen at random; -1 when there is none.
[[nodiscard]] int32_t super_seed_offer(const Torrent& t, const uint8_t* bitfield, uint32_t bytes);

// Copies of the piece among connected peers plus our own, at most 255.
[[nodiscard]] uint8_t piece_availability(const Torrent& t, uint32_t piece);
struct DistributedCopies {
  // 16.16 fixed point: the lowest availability (own pieces counted) in the high half, the
  // share of pieces above it in the low half.
  uint32_t copies = 0;
  uint32_t highest = 0;  // the highest availability
};
[[nodiscard]] DistributedCopies distributed_copies(const Torrent& t);

// The status column: "Error: ...", "Checked 12.5%", "Downloading", "Seeding [F]", ...
[[nodiscard]] std::u16string status_text(const Torrent& t);

}  // namespace ke
