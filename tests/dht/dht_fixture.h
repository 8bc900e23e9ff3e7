// The DHT for one test: a known own id, an empty table and store, the engine lock held,
// engine time set by hand, and every datagram sent captured instead of leaving a socket.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "dht/dht.h"
#include "dht/krpc.h"
#include "dht/peer_store.h"
#include "dht/routing.h"
#include "net/engine.h"

namespace ke::test {

struct SentDatagram {
  uint32_t ip;
  uint16_t port;
  std::string bytes;
};

inline std::vector<SentDatagram> sent_datagrams;

inline void capture_datagram(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
  sent_datagrams.push_back({ip, port, std::string(reinterpret_cast<const char*>(data), length)});
}

// 20 bytes "ABCDEFGHIJKLMNOPQRST": our id on the wire.
inline const std::string kOwnWire = "ABCDEFGHIJKLMNOPQRST";

inline NodeId id_of(const std::string& wire) {
  return id_from_wire(wire.data());
}
inline std::string wire_of(const NodeId& id) {
  uint8_t w[20];
  id_to_wire(id, w);
  return std::string(reinterpret_cast<const char*>(w), 20);
}

class DhtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_lock();
    now = 1700000000;
    dht_shutdown();
    routing_reset(id_of(kOwnWire));
    krpc_reset();
    krpc.port = 6881;
    krpc.rate = 4096;
    krpc.rate_budget = 16384;
    dht_state = DhtMaintenance{};
    sent_datagrams.clear();
    set_dht_send_hook(capture_datagram);
  }
  void TearDown() override {
    set_dht_send_hook(nullptr);
    dht_shutdown();
    krpc.port = 0;
    engine_unlock();
  }

  static void receive(const std::string& bytes, uint32_t ip, uint16_t port) {
    dht_handle_datagram(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ip, port);
  }

  // A query with the given name, transaction id, sender id and extra arguments (bencoded
  // key/value pairs after "id", already in sorted order).
  static std::string query(const std::string& name, const std::string& tid,
                           const std::string& sender, const std::string& extra = "") {
    return "d1:ad2:id20:" + sender + extra + "e1:q" + std::to_string(name.size()) + ":" + name +
           "1:t" + std::to_string(tid.size()) + ":" + tid + "1:y1:qe";
  }
  // An answer carrying the sender id and extra keys (sorted, after "id").
  static std::string answer(const std::string& tid, const std::string& sender,
                            const std::string& extra = "") {
    return "d1:rd2:id20:" + sender + extra + "e1:t" + std::to_string(tid.size()) + ":" + tid +
           "1:y1:re";
  }
  static std::string tid_wire(uint32_t tid) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char(tid >> (8 * i));
    return s;
  }
  static std::string str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
};

}  // namespace ke::test
