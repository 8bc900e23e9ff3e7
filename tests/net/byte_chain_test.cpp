/*
 * Tests a queue of bytes kept in a chain of pool nodes or caller buffers. Lines and fixed-size
 * blocks are taken from the front, appends fill the last node before adding one, freed nodes go to
 * a shared free list, and one chain can take over another's contents. Each test builds a chain
 * with append_copy or append_buffer, takes from it, and checks what is left with size,
 * capacity_total or drain.
 */
#include "net/byte_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/memory.h"

namespace ke {
namespace {

// Sizes the string to exactly size() bytes, so copy_out is asked for no more than is queued and is
// expected to succeed.
std::string drain(ByteChain& c) {
  std::string out(c.size(), '\0');
  EXPECT_TRUE(c.copy_out(out.data(), out.size()));
  return out;
}

TEST(ByteChainTest, TakeLineCases) {
  struct Case {
    std::string input;
    bool found;
    std::string line;
    size_t left;  // bytes still queued afterwards
  } cases[] = {
      {"abc\r\n", true, "abc", 0},
      {"abc", false, "", 3},
      {"abc\r", false, "", 4},
      {"\n", true, "", 0},
      {"\r\n", true, "", 0},
      {"a\r\r\nrest", true, "a\r", 4},  // only one carriage return is dropped
      {"one\ntwo\n", true, "one", 4},
  };
  // A line ends at the first newline and only one carriage return right before it is dropped. With
  // no newline nothing is taken and the whole input stays queued; "abc\r" leaves 4 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ByteChain chain;
    chain.append_copy(c.input.data(), c.input.size());
    // Starting at 99 means an empty line taken from "\n" must overwrite len with 0.
    size_t len = 99;
    char* text = chain.take_line(&len);
    EXPECT_EQ(text != nullptr, c.found);
    if (text) {
      EXPECT_EQ(std::string(text, len), c.line);
      // The taken text must be zero-terminated right after the line, so it also works as a C
      // string.
      EXPECT_EQ(text[len], '\0');
    }
    EXPECT_EQ(chain.size(), c.left);
  }
}

TEST(ByteChainTest, LineAcrossNodesComesBackWhole) {
  ByteChain chain;
  // The first node is left with two free bytes. "yz" fills them, and "\r\nnext" lands in a second
  // node, as the capacity check confirms.
  std::string first(kPoolNodeBytes - 2, 'x');
  chain.append_copy(first.data(), first.size());
  chain.append_copy("yz\r\nnext", 8);  // the line ends in the second node
  ASSERT_GE(chain.capacity_total(), 2 * kPoolNodeBytes);
  size_t len = 0;
  char* text = chain.take_line(&len);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, len), first + "yz");
  EXPECT_EQ(drain(chain), "next");
}

TEST(ByteChainTest, TakeBytesPointsIntoTheNodeOrCopiesAcross) {
  ByteChain chain;
  std::string data(kPoolNodeBytes + 100, '\0');
  // Multiplying the index by 7 varies the bytes, so an offset or misordered copy shows up in the
  // memcmp checks.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  chain.append_copy(data.data(), data.size());

  uint8_t* p = chain.take_bytes(10);
  ASSERT_NE(p, nullptr);
  // A take that fits inside the head node returns a pointer straight into that node's data.
  EXPECT_EQ(p, chain.head()->data);  // no copy within one node
  EXPECT_EQ(std::memcmp(p, data.data(), 10), 0);

  size_t across = kPoolNodeBytes;  // 1490 left in the head, the rest from the next node
  // This spans the rest of the head (kPoolNodeBytes − 10) and 10 bytes of the next node, yet comes
  // back contiguous and in order. That leaves 100 − 10 = 90 bytes queued.
  uint8_t* q = chain.take_bytes(across);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, data.data() + 10, across), 0);
  EXPECT_EQ(chain.size(), 90u);

  // A take or copy larger than what is queued fails and leaves the size unchanged. Asking for
  // exactly 90 then succeeds.
  EXPECT_EQ(chain.take_bytes(91), nullptr);  // too few: nothing consumed
  EXPECT_EQ(chain.size(), 90u);
  uint8_t tail[90];
  EXPECT_FALSE(chain.copy_out(tail, 91));
  EXPECT_TRUE(chain.copy_out(tail, 90));
  EXPECT_EQ(std::memcmp(tail, data.data() + 10 + across, 90), 0);
}

TEST(ByteChainTest, AppendFillsTheLastNodeFirstAndReusesPoolNodes) {
  // Trimming first gives a known base. pool_nodes_allocated also counts nodes sitting on the free
  // list, as the second block shows by reusing one without raising the count.
  node_pool_trim();
  size_t base = pool_nodes_allocated();
  {
    ByteChain chain;
    std::string block(1000, 'a');
    chain.append_copy(block.data(), block.size());
    // The second 1000 bytes fill the rest of the first node and spill into a new one, giving two
    // nodes of capacity.
    chain.append_copy(block.data(), block.size());
    EXPECT_EQ(chain.size(), 2000u);
    EXPECT_EQ(chain.capacity_total(), 2 * kPoolNodeBytes);
    EXPECT_EQ(pool_nodes_allocated(), base + 2);
  }
  // Destroying the chain puts both nodes on the free list instead of releasing them.
  EXPECT_EQ(pool_nodes_free(), 2u);
  {
    ByteChain chain;
    chain.append_copy("x", 1);
    EXPECT_EQ(pool_nodes_allocated(), base + 2);  // taken from the free list
  }
  node_pool_trim();
  EXPECT_EQ(pool_nodes_allocated(), base);
  EXPECT_EQ(pool_nodes_free(), 0u);
}

TEST(ByteChainTest, ExternalBuffersAreQueuedWithoutCopyAndFreedOnRelease) {
  ByteChain chain;
  chain.append_copy("head-", 5);
  auto* buf = static_cast<char*>(mem_alloc(3000));
  std::memset(buf, 'e', 3000);
  // The caller's buffer becomes a node of exactly 3000 bytes of capacity. Nothing is copied into
  // pool nodes.
  chain.append_buffer(buf, 3000);
  chain.append_copy("-tail", 5);  // the external node has no room: a fresh pool node
  EXPECT_EQ(chain.size(), 3010u);
  EXPECT_EQ(chain.capacity_total(), 2 * kPoolNodeBytes + 3000);
  // Consuming the 5-byte head and all but one byte of the external buffer leaves one 'e' followed
  // by the tail node.
  chain.consume(5 + 2999);
  EXPECT_EQ(drain(chain), "e-tail");
}

TEST(ByteChainTest, TakeOverLeavesBothChainsUsable) {
  ByteChain a, b;
  a.append_copy("hello", 5);
  // After the move, both chains get appends. This checks that a's tail was reset to its own empty
  // head and that b's tail points at its new last node.
  b.take_over(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.head(), nullptr);
  a.append_copy("A", 1);  // the emptied chain's tail must point at its own head
  b.append_copy(" world", 6);
  EXPECT_EQ(drain(a), "A");
  EXPECT_EQ(drain(b), "hello world");

  ByteChain empty, c;
  c.take_over(empty);  // moving an empty chain keeps c's self-reference
  c.append_copy("ok", 2);
  EXPECT_EQ(drain(c), "ok");
}

}  // namespace
}  // namespace ke
