// The flags and states every socket object carries (Socket::sflags, Socket::sstate), in a
// header of their own so that the bandwidth policies can read them without the socket
// objects.
#pragma once

#include <cstdint>

namespace ke {

// sflags
enum : uint8_t {
  kSockReadable = 0x01,  // data may be waiting
  kSockWritable = 0x02,
  kSockCorked = 0x04,       // the subclass holds sending back
  kSockRecvStopped = 0x08,  // the receive quota is used up
  kSockNeedsService = 0x10,
  kSockConnected = 0x20,  // counted by the bandwidth manager
};

// sstate
enum : uint8_t {
  kSockIdle = 0,
  kSockResolving = 1,
  kSockConnecting = 2,
  kSockClosing = 3,  // destroyed when the send chain is empty
  kSockOpen = 4,
  kSockPeerClosed = 5,  // the close event was seen; data may remain
  kSockEnded = 6,       // a receive returned 0 bytes
};

// A connection that has been established and not yet given up by us: it may still carry
// data in (open, or the peer has closed or ended its side while bytes may remain).
[[nodiscard]] inline bool sstate_established(uint8_t sstate) {
  return sstate == kSockOpen || sstate == kSockPeerClosed || sstate == kSockEnded;
}

}  // namespace ke
