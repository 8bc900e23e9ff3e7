// KRPC over UDP: the DHT's datagram socket, the queries we have in flight (transactions)
// and their time-outs, the exact bytes of what we send, the handling of every datagram we
// receive, the tokens that guard announces, the send budget and the statistics.
//
// We answer ping, find_node, get_peers and announce_peer; we send ping, get_peers and
// announce_peer. Answers go only to the source address and port of the query they answer,
// and only while the send budget is not negative. No error message is ever sent.
//
// Network thread, under engine_lock (dht_configure too: its caller takes the lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dht/routing.h"

namespace ke {

struct BencValue;

// Datagrams larger than this are dropped unread.
inline constexpr size_t kDhtMaxDatagram = 8192;
// The longest transaction id of a query we answer.
inline constexpr size_t kDhtMaxTidBytes = 16;
// A query is reported slow after this long and given up after the second figure.
inline constexpr int64_t kDhtSlowSeconds = 2;
inline constexpr int64_t kDhtTimeoutSeconds = 30;
// The send budget refills by dht_rate each second up to this many seconds' worth.
inline constexpr int64_t kDhtBudgetSeconds = 4;
inline constexpr uint32_t kDhtMinRate = 1024;
inline constexpr size_t kTokenBytes = 20;
// The most stored peers one get_peers answer carries.
inline constexpr size_t kDhtMaxValues = 300;

// Completion flags.
enum : int {
  kTxFinal = 0x01,      // an answer arrived or the query timed out; the transaction is gone
  kTxWasActive = 0x02,  // not reported slow before this report
};

// Called once with kTxWasActive alone when the query turns slow, and once with kTxFinal
// (plus kTxWasActive unless it was slow) at the end. answer: the "r" dictionary of the
// answer, or null on time-out (and for the slow report). contact: the node with the id its
// answer gave.
using DhtCompletion = void (*)(void* context, const DhtContact& contact, const BencValue* answer,
                               int flags);

struct Transaction {
  uint32_t tid = 0;
  DhtCompletion completion = nullptr;
  void* context = nullptr;
  DhtContact contact;
  uint8_t verify_id = 1;  // 0: a ping of a bare address, whose id we do not know yet
  uint8_t slow = 0;
  Transaction* next = nullptr;
  int64_t sent_at = 0;
};

struct DhtCounter {
  uint64_t count = 0;
  uint64_t bytes = 0;
};
struct DhtStats {
  DhtCounter queries_answered;
  DhtCounter answers_accepted;
  DhtCounter received;
  DhtCounter sent;
  DhtCounter answers_sent;
};

struct KrpcState {
  uint16_t port = 0;                    // dht_port: 0 while the DHT is off
  int64_t rate_budget = 0;              // bytes; may go negative
  uint32_t rate = kDhtMinRate;          // dht_rate, bytes per second
  Transaction* transactions = nullptr;  // sending order
  Transaction* last = nullptr;
  uint32_t next_tid = 0;
  uint32_t secret[2] = {};
  uint32_t previous_secret[2] = {};
  DhtStats stats;
};
extern KrpcState krpc;

// Forgets every transaction (without calling anything), the statistics and the budget, and
// draws both secret pairs afresh. The socket is left alone.
void krpc_reset();

// Opens, moves or closes the socket: port 0 closes it. rate: bytes per second (at least
// 1024). A change of port starts the bootstrap again.
void dht_configure(uint16_t port, uint32_t rate);

// Where datagrams go instead of the socket (tests and the fuzzer); null restores the
// socket. With a hook installed datagrams are sent (and counted) without a socket.
using DhtSendHook = void (*)(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
void set_dht_send_hook(DhtSendHook hook);

// Counts and sends one datagram; nothing happens without a socket (or hook).
void dht_send(uint32_t ip, uint16_t port, const void* data, size_t length);

// A new transaction at the end of the list.
Transaction* new_transaction(const DhtContact& contact);
// Query senders: each returns its transaction; the caller sets completion and context.
Transaction* send_ping(const DhtContact& contact);
Transaction* send_get_peers(const DhtContact& contact, const NodeId& info_hash);
Transaction* send_announce_peer(const DhtContact& contact, const NodeId& info_hash,
                                const uint8_t* token, size_t token_length);

// Reports slow queries and ends those past their time-out. Once a second.
void dht_run_timeouts();
// Adds a second's worth to the send budget, within [-rate, 4 * rate]. Once a second.
void dht_refill_budget();
// Moves the current token secrets to the previous pair and draws new ones.
void rotate_token_secrets();

void make_token(uint32_t ip, uint16_t port, uint8_t out[kTokenBytes]);
[[nodiscard]] bool check_token(uint32_t ip, uint16_t port, const uint8_t* token);

// Handles one received datagram from ip:port (host order): counted, parsed, answered.
// Pure input handling over the DHT's state; the fuzzer drives it directly.
void dht_handle_datagram(const uint8_t* data, size_t length, uint32_t ip, uint16_t port);

// The routing table and the peer store written to the log.
void dht_dump_buckets();
void dht_dump_tracked();

}  // namespace ke
