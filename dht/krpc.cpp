/*
 * Runs the KRPC layer over one UDP socket. Received datagrams are decoded in dht_handle_datagram
 * and split two ways: queries are answered at once from the routing table, the peer store and the
 * tokens, and answers are matched by transaction id against the pending list. Each outgoing query
 * appends a Transaction and sends its bencoded bytes through dht_send, which counts them and
 * spends the send budget. Once a second, dht_refill_budget tops the budget up and dht_run_timeouts
 * reports slow queries and ends expired ones. A transaction is unlinked before its completion's
 * final call, so that completion may send new queries.
 */
#include "dht/krpc.h"

#include <sys/random.h>

#include <cstring>

#include "bencode/bencode.h"
#include "dht/dht.h"
#include "dht/peer_store.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/random.h"
#include "foundation/sha1.h"
#include "net/engine.h"
#include "net/rate.h"
#include "net/socket.h"
#include "platform/error.h"
#include "platform/poller.h"

namespace ke {

KrpcState krpc;

namespace {

DhtSendHook send_hook = nullptr;

class DhtSocket;
// The open socket object, or null; the object's own destructor clears it.
DhtSocket* dht_socket = nullptr;

// The datagram socket: the base object with a receive handler. The network core may
// destroy it at its own shutdown, so the destructor is where we forget it.
class DhtSocket : public Socket {
 public:
  DhtSocket() { sflags = 0; }
  // Clears the global only while it still points at this object, so a newer socket is not
  // forgotten.
  ~DhtSocket() override {
    if (dht_socket == this) dht_socket = nullptr;
  }
  void on_events(uint32_t events) override {
    if (events & kFdRead) receive_all();
  }
  [[nodiscard]] uint32_t event_mask() const override { return kFdRead; }

 private:
  void receive_all();
};

// Reads datagrams until socket_recv_from returns an error other than the three skipped ones. Each
// datagram that fits is handled at once.
void DhtSocket::receive_all() {
  // One byte more than the largest datagram we take, to tell an oversized one.
  static uint8_t buffer[kDhtMaxDatagram + 1];
  for (;;) {
    size_t size = sizeof buffer;
    uint32_t ip = 0;
    uint16_t port = 0;
    int err = socket_recv_from(sock, buffer, &size, &ip, &port);
    if (err == kWsaMsgSize || err == kWsaConnReset || err == kWsaConnRefused) continue;
    if (err != 0) break;
    // A size beyond the maximum can only come from a datagram that reached the extra byte, so it
    // is dropped rather than handled truncated.
    if (size > kDhtMaxDatagram) continue;
    dht_handle_datagram(buffer, size, ip, port);
  }
}

void count(DhtCounter& c, size_t bytes) {
  ++c.count;
  c.bytes += bytes;
}

void close_socket() {
  if (dht_socket) dht_socket->remove();  // the destructor forgets it
}

}  // namespace

// ---- Configuration and sending ----

void krpc_reset() {
  while (Transaction* t = krpc.transactions) {
    krpc.transactions = t->next;
    delete t;
  }
  krpc.last = nullptr;
  krpc.stats = DhtStats{};
  krpc.rate_budget = 0;
  // The first rotation moves the old current secret into the previous slot and the second
  // overwrites it, so no token issued before the reset is accepted after it.
  rotate_token_secrets();
  rotate_token_secrets();
}

void dht_configure(uint16_t port, uint32_t rate) {
  KE_ASSERT_ENGINE_LOCK();
  // The rate is clamped before the port check, so a call with an unchanged port still updates it;
  // 500 becomes 1024.
  krpc.rate = rate > kDhtMinRate ? rate : kDhtMinRate;
  if (port == krpc.port) return;
  // Moving to another port closes the old socket and sets the bootstrap countdown back to 1, so
  // the router is pinged again from the new port.
  if (dht_socket) {
    close_socket();
    dht_state.bootstrap_state = 1;
  }
  krpc.port = port;
  if (port == 0) return;
  // The object exists before the descriptor, so after a failed bind it stays as dht_socket with
  // sock kNoSocket, and can_send then refuses to send.
  dht_socket = new DhtSocket;
  int s = kNoSocket;
  if (udp_socket_create(&s) != 0) {
    log_narrow("UDP Port bind() failed");
    return;
  }
  dht_socket->sock = s;
  if (socket_bind(s, 0, port) != 0) {
    log_narrow("UDP Port bind() failed");
    socket_close(s);
    dht_socket->sock = kNoSocket;
    return;
  }
  dht_socket->select_events();
}

void set_dht_send_hook(DhtSendHook hook) {
  send_hook = hook;
}

namespace {

// Nothing leaves without a bound socket (a failed bind leaves the object without one).
bool can_send() {
  return send_hook || (dht_socket && dht_socket->sock != kNoSocket);
}

}  // namespace

// Bytes are counted and the budget is spent before sending, whether the send succeeds or not, so
// queries lower the budget as well as answers; the send result is ignored.
void dht_send(uint32_t ip, uint16_t port, const void* data, size_t length) {
  if (!can_send()) return;
  count(krpc.stats.sent, length);
  bandwidth.total_sent += length;
  krpc.rate_budget -= int64_t(length);
  if (send_hook) {
    send_hook(ip, port, static_cast<const uint8_t*>(data), length);
  } else {
    (void)socket_send_to(dht_socket->sock, data, length, ip, port);
  }
}

// Example at 1024 bytes per second: a budget of -3000 becomes -1976 and is raised to -1024; a
// budget of 4000 becomes 5024 and is cut to 4096.
void dht_refill_budget() {
  int64_t rate = krpc.rate;
  krpc.rate_budget += rate;
  if (krpc.rate_budget > kDhtBudgetSeconds * rate) krpc.rate_budget = kDhtBudgetSeconds * rate;
  if (krpc.rate_budget < -rate) krpc.rate_budget = -rate;
}

// ---- Transactions and queries ----

Transaction* new_transaction(const DhtContact& contact) {
  // Ids start at 1 and grow by one per query; appending at the tail keeps the list in sending
  // order.
  auto* t = new Transaction;
  t->tid = ++krpc.next_tid;
  t->contact = contact;
  t->sent_at = now;
  if (krpc.last)
    krpc.last->next = t;
  else
    krpc.transactions = t;
  krpc.last = t;
  return t;
}

namespace {

// The 4 bytes of a transaction id on the wire: little-endian.
void tid_bytes(uint32_t tid, uint8_t out[4]) {
  out[0] = uint8_t(tid);
  out[1] = uint8_t(tid >> 8);
  out[2] = uint8_t(tid >> 16);
  out[3] = uint8_t(tid >> 24);
}

}  // namespace

Transaction* send_ping(const DhtContact& contact) {
  Transaction* t = new_transaction(contact);
  uint8_t tid[4];
  tid_bytes(t->tid, tid);
  char out[128];
  // The 4 tid bytes come back unchanged in the answer, where handle_answer reads them
  // little-endian to find this transaction.
  size_t n = format_into_n(out, sizeof out, "d1:ad2:id20:%.20me1:q4:ping1:t4:%.4m1:y1:qe",
                           routing.own_wire, tid);
  dht_send(contact.ip, contact.port, out, n);
  return t;
}

Transaction* send_get_peers(const DhtContact& contact, const NodeId& info_hash) {
  Transaction* t = new_transaction(contact);
  uint8_t tid[4], hash[kNodeIdBytes];
  tid_bytes(t->tid, tid);
  id_to_wire(info_hash, hash);
  char out[192];
  size_t n = format_into_n(out, sizeof out,
                           "d1:ad2:id20:%.20m9:info_hash20:%.20me1:q9:get_peers1:t4:%.4m1:y1:qe",
                           routing.own_wire, hash, tid);
  dht_send(contact.ip, contact.port, out, n);
  return t;
}

Transaction* send_announce_peer(const DhtContact& contact, const NodeId& info_hash,
                                const uint8_t* token, size_t token_length) {
  Transaction* t = new_transaction(contact);
  uint8_t tid[4], hash[kNodeIdBytes];
  tid_bytes(t->tid, tid);
  id_to_wire(info_hash, hash);
  // Tokens longer than 20 bytes are cut to 20; the port announced is our own DHT port.
  if (token_length > kTokenBytes) token_length = kTokenBytes;
  char out[256];
  size_t n = format_into_n(out, sizeof out,
                           "d1:ad2:id20:%.20m9:info_hash20:%.20m4:porti%de5:token%d:%.*me1:q13:"
                           "announce_peer1:t4:%.4m1:y1:qe",
                           routing.own_wire, hash, krpc.port, int(token_length), int(token_length),
                           token, tid);
  dht_send(contact.ip, contact.port, out, n);
  return t;
}

// Example: a query sent at 100 is reported slow at 103 (103 - 2 > 100) with kTxWasActive. At 131
// (131 - 30 > 100) it ends with kTxFinal alone, since it was already slow.
void dht_run_timeouts() {
  Transaction* prev = nullptr;
  for (Transaction* t = krpc.transactions; t;) {
    if (t->sent_at < now - kDhtTimeoutSeconds) {
      Transaction* next = t->next;
      if (prev)
        prev->next = next;
      else
        krpc.transactions = next;
      if (krpc.last == t) krpc.last = prev;
      int flags = t->slow ? kTxFinal : kTxFinal | kTxWasActive;
      if (t->completion) t->completion(t->context, t->contact, nullptr, flags);
      delete t;
      // A completion may have sent queries: they were appended, after `prev`.
      t = prev ? prev->next : krpc.transactions;
      continue;
    }
    if (!t->slow && t->sent_at < now - kDhtSlowSeconds) {
      // Set before the call, so each query gets its slow report at most once.
      t->slow = 1;
      if (t->completion) t->completion(t->context, t->contact, nullptr, kTxWasActive);
    }
    prev = t;
    t = t->next;
  }
}

// ---- Tokens ----

namespace {

// SHA-1 over 16 bytes: both secret words, the ip and the port, each as a little-endian 32-bit
// word. The token thus depends only on the secret and the sender's address.
void token_with(const uint32_t secret[2], uint32_t ip, uint16_t port, uint8_t out[kTokenBytes]) {
  uint32_t words[4] = {secret[0], secret[1], ip, port};
  uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) {
    bytes[4 * i] = uint8_t(words[i]);
    bytes[4 * i + 1] = uint8_t(words[i] >> 8);
    bytes[4 * i + 2] = uint8_t(words[i] >> 16);
    bytes[4 * i + 3] = uint8_t(words[i] >> 24);
  }
  sha1_digest(bytes, sizeof bytes, out);
}

}  // namespace

namespace {

// The secrets decide who may announce a peer to us, so they come from the system's
// unpredictable source, not from the process generator (whose output other nodes see in
// our ids and lookup targets).
void draw_secret(uint32_t out[2]) {
  if (getrandom(out, 2 * sizeof(uint32_t), 0) == ssize_t(2 * sizeof(uint32_t))) return;
  out[0] = random_u32();  // only when the kernel cannot give any
  out[1] = random_u32();
}

}  // namespace

void rotate_token_secrets() {
  krpc.previous_secret[0] = krpc.secret[0];
  krpc.previous_secret[1] = krpc.secret[1];
  draw_secret(krpc.secret);
}

void make_token(uint32_t ip, uint16_t port, uint8_t out[kTokenBytes]) {
  token_with(krpc.secret, ip, port, out);
}

// A token made with either the current or the previous secret is accepted, so a token survives one
// rotation and fails after a second.
bool check_token(uint32_t ip, uint16_t port, const uint8_t* token) {
  uint8_t expect[kTokenBytes];
  token_with(krpc.secret, ip, port, expect);
  if (std::memcmp(expect, token, kTokenBytes) == 0) return true;
  token_with(krpc.previous_secret, ip, port, expect);
  return std::memcmp(expect, token, kTokenBytes) == 0;
}

// ---- Receiving ----

namespace {

void handle_answer(const BencValue& msg, std::string_view tid, uint32_t ip, size_t length) {
  // Our transaction ids are always 4 bytes, so a tid of any other length cannot match.
  if (tid.size() != 4) return;
  uint32_t id = uint32_t(uint8_t(tid[0])) | uint32_t(uint8_t(tid[1])) << 8 |
                uint32_t(uint8_t(tid[2])) << 16 | uint32_t(uint8_t(tid[3])) << 24;
  Transaction* prev = nullptr;
  Transaction* t = krpc.transactions;
  while (t && t->tid != id) {
    prev = t;
    t = t->next;
  }
  // An answer is ignored and left uncounted when it lacks a 20-byte id, gives an unexpected id or
  // comes from another ip. Its transaction then stays until it times out.
  if (!t) return;
  const BencValue* r = dict_get_dict(&msg, "r");
  const char* sender_id = dict_get_string_of_len(r, "id", kNodeIdBytes);
  if (!sender_id) return;
  DhtContact sender = t->contact;
  sender.id = id_from_wire(sender_id);
  if (t->verify_id && !(sender.id == t->contact.id)) return;
  if (ip != t->contact.ip) return;

  count(krpc.stats.answers_accepted, length);
  // Unlinked before the completion runs, since a completion may append new transactions.
  if (prev)
    prev->next = t->next;
  else
    krpc.transactions = t->next;
  if (krpc.last == t) krpc.last = prev;
  routing_add(sender, true);
  if (t->completion)
    t->completion(t->context, sender, r, t->slow ? kTxFinal : kTxFinal | kTxWasActive);
  delete t;
}

// The answer under construction: the bytes written so far.
struct Answer {
  char* out;
  size_t size;
  size_t capacity;
  template <class... A>
  void add(const char* format, const A&... args) {
    size += format_into_n(out + size, capacity - size, format, args...);
  }
};

// "5:nodes%d:" and the compact infos of the 8 closest good nodes to target.
void add_nodes(Answer& a, const NodeId& target) {
  DhtContact near[kBucketSize];
  // closest_nodes gives up to kBucketSize contacts; the prefix states the byte length of all n
  // infos before any is written.
  size_t n = closest_nodes(target, kBucketSize, 0, near);
  a.add("5:nodes%d:", int(n * kCompactNodeBytes));
  for (size_t i = 0; i < n && a.size + kCompactNodeBytes < a.capacity; ++i) {
    write_compact_node(near[i], reinterpret_cast<uint8_t*>(a.out + a.size));
    a.size += kCompactNodeBytes;
  }
}

// Writes the body of the answer to a query; false when the query is to be dropped.
bool answer_body(Answer& a, std::string_view q, const BencValue* args, uint32_t ip, uint16_t port) {
  // Only the four names that handle_query lets through reach this point; anything else returns
  // false.
  if (q == "ping") {
    a.add("2:id20:%.20m", routing.own_wire);
    return true;
  }
  if (q == "find_node") {
    const char* target = dict_get_string_of_len(args, "target", kNodeIdBytes);
    if (!target) return false;
    a.add("2:id20:%.20m", routing.own_wire);
    add_nodes(a, id_from_wire(target));
    return true;
  }
  if (q == "get_peers") {
    const char* hash = dict_get_string_of_len(args, "info_hash", kNodeIdBytes);
    if (!hash) return false;
    uint8_t token[kTokenBytes];
    // Every get_peers answer carries a token for the asking address, so that node can announce to
    // us later.
    make_token(ip, port, token);
    a.add("2:id20:%.20m", routing.own_wire);
    size_t count = 0;
    const StoredPeer* peers = peers_for(id_from_wire(hash), kDhtMaxValues, &count);
    // With stored peers, the answer gives values (at most 300) instead of nodes; without any, it
    // gives the closest nodes.
    if (peers) {
      a.add("5:token20:%.20m6:valuesl", token);
      for (size_t i = 0; i < count; ++i) a.add("6:%.6m", peers[i].compact);
      a.add("e");
    } else {
      add_nodes(a, id_from_wire(hash));
      a.add("5:token20:%.20m", token);
    }
    return true;
  }
  if (q == "announce_peer") {
    const BencValue* announced = dict_find(args, "port");
    const char* hash = dict_get_string_of_len(args, "info_hash", kNodeIdBytes);
    const char* token = dict_get_string_of_len(args, "token", kTokenBytes);
    // The announced port must be an integer from 0 to 65535 and the token exactly 20 bytes;
    // otherwise the query gets no answer.
    if (!announced || !announced->is_int() || announced->integer < 0 ||
        announced->integer > 65535 || !hash || !token)
      return false;
    // The token is checked against the query's source ip and port, so it must have been issued to
    // that same address.
    if (!check_token(ip, port, reinterpret_cast<const uint8_t*>(token))) return false;
    store_peer(id_from_wire(hash), ip, uint16_t(announced->integer));
    a.add("2:id20:%.20m", routing.own_wire);
    return true;
  }
  return false;
}

void handle_query(const BencValue& msg, std::string_view tid, uint32_t ip, uint16_t port,
                  size_t length) {
  size_t q_length = 0;
  const char* q = dict_get_string(&msg, "q", &q_length);
  if (!q) return;
  std::string_view name(q, q_length);
  // Unknown query names are dropped before the sender reaches the routing table.
  if (name != "ping" && name != "find_node" && name != "get_peers" && name != "announce_peer")
    return;
  const BencValue* args = dict_get_dict(&msg, "a");
  const char* sender_id = dict_get_string_of_len(args, "id", kNodeIdBytes);
  if (!sender_id) return;
  // The sender is added even when no answer follows, because the budget is spent or nothing can be
  // sent.
  routing_add(DhtContact{id_from_wire(sender_id), ip, port}, true);
  if (krpc.rate_budget < 0 || !can_send()) return;

  char out[kDhtMaxDatagram];
  Answer a{out, 0, sizeof out};
  a.add("d1:rd");
  if (!answer_body(a, name, args, ip, port)) return;
  a.add("e1:t%d:%.*m1:y1:re", int(tid.size()), int(tid.size()), tid.data());
  // Counted only for queries that produced an answer; dropped ones fall into the invalid share of
  // received.
  count(krpc.stats.queries_answered, length);
  count(krpc.stats.answers_sent, a.size);
  dht_send(ip, port, out, a.size);
}

}  // namespace

void dht_handle_datagram(const uint8_t* data, size_t length, uint32_t ip, uint16_t port) {
  KE_ASSERT_ENGINE_LOCK();
  // Every datagram is counted as received, even one dropped right after for its size or syntax.
  count(krpc.stats.received, length);
  bandwidth.total_received += length;
  if (length > kDhtMaxDatagram) return;
  BencValue msg;
  auto* begin = reinterpret_cast<const char*>(data);
  if (!bdecode(begin, begin + length, &msg) || !msg.is_dict()) return;
  size_t y_length = 0, t_length = 0;
  const char* y = dict_get_string(&msg, "y", &y_length);
  const char* t = dict_get_string(&msg, "t", &t_length);
  if (!y || y_length != 1 || !t || t_length > kDhtMaxTidBytes) return;
  std::string_view tid(t, t_length);
  if (*y == 'r')
    handle_answer(msg, tid, ip, length);
  else if (*y == 'q')
    handle_query(msg, tid, ip, port, length);
  // 'e' (an error): the transaction it answers runs into its time-out.
}

}  // namespace ke
