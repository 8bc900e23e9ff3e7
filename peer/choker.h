// The choker: which interested peers of a torrent may download from us. A number of upload
// slots goes to the best-ranked candidates, one more peer is unchoked optimistically in
// rotation, and with a global upload limit the slots grow while the limit is not used.
//
// The policies are free functions over ChokePeer records (no sockets, no locks) so that they
// are tested as tables; the torrent-level calls build the records from the connections,
// run a policy and send the Choke and Unchoke messages that follow. Network thread, engine
// lock held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

struct Torrent;
struct PeerConnection;

// What the choker knows of one connection.
struct ChokePeer {
  uint32_t rate = 0;  // ranking key, B/s
  bool interested = false;
  bool snubbed = false;
  bool choked = true;
  bool optimistic = false;
  bool optimistic_done = false;
  bool never_unchoked = true;

  [[nodiscard]] bool candidate() const { return interested && !snubbed; }
};

// The default slots per torrent: max(1, min(ul_slots_per_torrent - 1, L)) with L =
// max_ul_rate / 3 (kB/s), or 20 without an upload limit.
[[nodiscard]] int default_upload_slots(int ul_slots_per_torrent, int max_ul_rate);

// Inputs of the extra-slot step of a periodic run.
struct ExtraSlotInputs {
  bool enabled = false;       // extra_ulslots
  uint32_t global_limit = 0;  // B/s, 0 = none
  uint32_t torrent_limit = 0;
  uint32_t global_rate = 0;  // smoothed global upload rate
  uint8_t draw = 0;          // a random byte
  uint8_t rand_threshold = 128;
  uint8_t max_extra = 7;
};
[[nodiscard]] uint8_t next_extra_slots(uint8_t extra, const ExtraSlotInputs& in);

// The periodic run over `n` peers with `slots` upload slots. True when an optimistic flag was
// taken away, so that a new optimistic peer must be drawn.
[[nodiscard]] bool choke_periodic(ChokePeer* peers, size_t n, int slots);
// The incremental run for peers[who] after its interest or snubbed state changed. True when
// the optimistic rotation must run.
[[nodiscard]] bool choke_incremental(ChokePeer* peers, size_t n, size_t who, int slots);
// The optimistic lottery; `draw` is a random number. Returns the index drawn, or -1.
int rotate_optimistic(ChokePeer* peers, size_t n, uint32_t draw);

// ---- On a torrent's connections ----

// With no peer the periodic run (slots, extra slots, ranking), with a peer the incremental
// run for it.
void choke_torrent(Torrent& t, PeerConnection* peer);
void rotate_optimistic(Torrent& t);
// Pause: every connection choked, no optimistic peer.
void choke_all(Torrent& t);
// Unpause: both runs now, the periodic count restarted.
void run_choker(Torrent& t);

}  // namespace ke
