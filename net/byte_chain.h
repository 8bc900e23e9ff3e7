// ByteChain: the byte queue of a stream socket's receive and send sides.
//
// A singly linked queue of nodes. Pool nodes hold 1500 bytes (one Ethernet frame) and go
// back to a free list when released; external nodes wrap a buffer handed over by the caller
// and free it when released. Receives fill pool nodes by scatter reads; sends gather whole
// nodes, so queued buffers are never copied.
//
// Contiguous reads return pointers into the head node when the bytes lie in one node and
// copy into a shared scratch buffer only when they span nodes. Such a pointer stays valid
// until the next receive operation on any chain.
//
// The node pool and the scratch buffer are shared by every chain: network thread, or any
// thread holding engine_lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

inline constexpr uint32_t kPoolNodeBytes = 1500;

struct ChainNode {
  uint32_t read = 0;   // offset of the first unread byte
  uint32_t write = 0;  // offset past the last written byte
  uint32_t capacity = 0;
  uint8_t* data = nullptr;
  void (*release)(ChainNode* node) = nullptr;
  ChainNode* next = nullptr;

  [[nodiscard]] uint32_t unread() const { return write - read; }
  [[nodiscard]] uint32_t room() const { return capacity - write; }
};

// A pool node (1500 bytes, empty), from the free list or freshly allocated.
[[nodiscard]] ChainNode* pool_node_get();
// An external node that owns `buffer` (from mem_alloc) of `length` bytes, all unread.
[[nodiscard]] ChainNode* external_node(void* buffer, uint32_t length);
// Runs the node's release routine.
inline void node_release(ChainNode* node) {
  node->release(node);
}

// Pool bookkeeping: pool nodes allocated and not yet freed (in chains or on the free list),
// and the number on the free list.
[[nodiscard]] size_t pool_nodes_allocated();
[[nodiscard]] size_t pool_nodes_free();
// Frees every node on the free list, the spare block buffers and the scratch buffer (the
// 30-second trim).
void node_pool_trim();

// Buffers of kBlockBufferBytes, room for one block and its message header (uploads), reused
// through a free list of at most kSpareBlockBuffers: allocating and freeing one per block
// sent had the allocator hand memory back to the system and fault it in again all the time.
inline constexpr uint32_t kBlockBufferBytes = 16384 + 32;
inline constexpr size_t kSpareBlockBuffers = 256;
[[nodiscard]] void* block_buffer_get();
void block_buffer_put(void* buffer);
// An external node over a block buffer holding `length` bytes; releasing it puts the buffer
// back.
[[nodiscard]] ChainNode* block_buffer_node(void* buffer, uint32_t length);
[[nodiscard]] size_t spare_block_buffers();

class ByteChain {
 public:
  ByteChain() = default;
  ~ByteChain() { clear(); }
  ByteChain(const ByteChain&) = delete;
  ByteChain& operator=(const ByteChain&) = delete;

  [[nodiscard]] size_t size() const { return total_; }
  [[nodiscard]] bool empty() const { return total_ == 0; }
  [[nodiscard]] ChainNode* head() const { return head_; }
  // The last node, or null when the chain has none.
  [[nodiscard]] ChainNode* last() const;

  // Copies bytes in: first into the room of the last node, then into fresh pool nodes.
  void append_copy(const void* data, size_t length);
  // Takes ownership of `buffer` (from mem_alloc) without copying; length 0 frees it.
  void append_buffer(void* buffer, uint32_t length);
  // Links a filled node at the end. `unread` of it counts as queued bytes.
  void append_node(ChainNode* node);
  // Counts `n` bytes written straight into the last node's room.
  void commit_last(uint32_t n);

  // The first line: the bytes up to and including the first line feed, contiguous, with the
  // line feed replaced by a NUL and one carriage return before it dropped. Returns the text
  // and its length through *length, or null (consuming nothing) when no line is complete.
  [[nodiscard]] char* take_line(size_t* length);
  // n contiguous bytes, consumed; null (consuming nothing) when fewer are queued.
  [[nodiscard]] uint8_t* take_bytes(size_t n);
  // Copies n bytes out, consuming; false (consuming nothing) when fewer are queued.
  [[nodiscard]] bool copy_out(void* destination, size_t n);
  // Drops up to n bytes.
  void consume(size_t n);
  // Unlinks the head node and releases it.
  void release_head();
  // Releases every node.
  void clear();
  // Sum of the capacities of all nodes.
  [[nodiscard]] size_t capacity_total() const;

  // Moves every node of `other` here (this chain must be empty); `other` is left empty.
  void take_over(ByteChain& other);

 private:
  void drop_empty_heads();

  ChainNode* head_ = nullptr;
  ChainNode** tail_ = &head_;  // the last node's link field, or &head_ when empty
  size_t total_ = 0;
};

}  // namespace ke
