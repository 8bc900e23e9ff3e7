/*
 * A byte queue kept as a list of nodes: pool nodes with inline storage recycled through a free
 * list, external nodes wrapping a mem_alloc buffer, and block nodes whose buffer returns to a
 * small spare cache. Each node carries its own release function, so the chain frees a node without
 * knowing its kind. Reads advance the head node's read offset; a contiguous read that spans nodes
 * is copied into one shared scratch buffer. The free lists, counters and scratch are file-scope
 * globals, and no call here takes a lock.
 */
#include "net/byte_chain.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "foundation/memory.h"

namespace ke {

namespace {

ChainNode* free_nodes = nullptr;
void* spare_blocks[kSpareBlockBuffers];
size_t spare_block_count = 0;
size_t nodes_allocated = 0;
size_t nodes_free = 0;

// The shared buffer for contiguous reads that span nodes; grows to the largest size asked.
uint8_t* scratch = nullptr;
size_t scratch_size = 0;

// Only grows, and the old contents are lost; a pointer returned earlier is invalid after a larger
// request or a trim.
uint8_t* scratch_of(size_t n) {
  if (n > scratch_size) {
    mem_free(scratch);
    scratch = static_cast<uint8_t*>(mem_alloc(n));
    scratch_size = n;
  }
  return scratch;
}

// The node stays allocated and is counted as free.
void pool_node_release(ChainNode* node) {
  node->next = free_nodes;
  free_nodes = node;
  ++nodes_free;
}

void external_node_release(ChainNode* node) {
  mem_free(node->data);
  node->~ChainNode();
  mem_free(node);
}

void block_node_release(ChainNode* node) {
  block_buffer_put(node->data);
  node->~ChainNode();
  mem_free(node);
}

}  // namespace

void* block_buffer_get() {
  if (spare_block_count > 0) return spare_blocks[--spare_block_count];
  return mem_alloc(kBlockBufferBytes);
}

// Keeps at most kSpareBlockBuffers buffers and frees any beyond that.
void block_buffer_put(void* buffer) {
  if (spare_block_count < kSpareBlockBuffers)
    spare_blocks[spare_block_count++] = buffer;
  else
    mem_free(buffer);
}

ChainNode* block_buffer_node(void* buffer, uint32_t length) {
  ChainNode* node = external_node(buffer, length);
  node->release = block_node_release;
  return node;
}

size_t spare_block_buffers() {
  return spare_block_count;
}

ChainNode* pool_node_get() {
  ChainNode* node = free_nodes;
  if (node) {
    free_nodes = node->next;
    --nodes_free;
  } else {
    // One allocation holds the node header with its data right after it.
    void* block = mem_alloc(sizeof(ChainNode) + kPoolNodeBytes);
    node = new (block) ChainNode;
    node->data = reinterpret_cast<uint8_t*>(node + 1);
    node->capacity = kPoolNodeBytes;
    node->release = pool_node_release;
    ++nodes_allocated;
  }
  // Offsets are reset on every get, since a recycled node keeps its old ones.
  node->read = node->write = 0;
  node->next = nullptr;
  return node;
}

ChainNode* external_node(void* buffer, uint32_t length) {
  ChainNode* node = new (mem_alloc(sizeof(ChainNode))) ChainNode;
  node->data = static_cast<uint8_t*>(buffer);
  // An external node arrives full: all of its bytes are unread and it has no room for appends.
  node->capacity = node->write = length;
  node->release = external_node_release;
  return node;
}

size_t pool_nodes_allocated() {
  return nodes_allocated;
}
size_t pool_nodes_free() {
  return nodes_free;
}

// Frees only nodes on the free list; nodes still in chains stay counted in nodes_allocated.
void node_pool_trim() {
  while (free_nodes) {
    ChainNode* n = free_nodes;
    free_nodes = n->next;
    n->~ChainNode();
    mem_free(n);
    --nodes_allocated;
  }
  nodes_free = 0;
  while (spare_block_count > 0) mem_free(spare_blocks[--spare_block_count]);
  mem_free(scratch);
  scratch = nullptr;
  scratch_size = 0;
}

ChainNode* ByteChain::last() const {
  // tail_ points at head_ when the chain is empty and otherwise at the last node's next field,
  // from which offsetof recovers the node.
  if (tail_ == &head_) return nullptr;
  return reinterpret_cast<ChainNode*>(reinterpret_cast<char*>(tail_) - offsetof(ChainNode, next));
}

void ByteChain::append_node(ChainNode* node) {
  node->next = nullptr;
  *tail_ = node;
  tail_ = &node->next;
  total_ += node->unread();
}

// The chain must not be empty, and the caller must already have written n bytes into the last
// node's room.
void ByteChain::commit_last(uint32_t n) {
  last()->write += n;
  total_ += n;
}

void ByteChain::append_copy(const void* data, size_t length) {
  auto* src = static_cast<const uint8_t*>(data);
  ChainNode* node = last();
  while (length > 0) {
    // A full or external last node gets a new pool node behind it.
    if (!node || node->room() == 0) {
      node = pool_node_get();
      append_node(node);
    }
    uint32_t n = node->room() < length ? node->room() : uint32_t(length);
    std::memcpy(node->data + node->write, src, n);
    node->write += n;
    total_ += n;
    src += n;
    length -= n;
  }
}

void ByteChain::append_buffer(void* buffer, uint32_t length) {
  // Ownership is taken in every case: an empty buffer is freed at once rather than queued.
  if (length == 0) {
    mem_free(buffer);
    return;
  }
  append_node(external_node(buffer, length));
}

void ByteChain::release_head() {
  ChainNode* node = head_;
  if (!node) return;
  head_ = node->next;
  // Emptying the chain points the tail back at head_, as last() expects.
  if (!head_) tail_ = &head_;
  total_ -= node->unread();
  node_release(node);
}

void ByteChain::clear() {
  while (head_) release_head();
}

void ByteChain::drop_empty_heads() {
  while (head_ && head_->unread() == 0) release_head();
}

uint8_t* ByteChain::take_bytes(size_t n) {
  if (n > total_) return nullptr;
  drop_empty_heads();
  // Zero bytes consume nothing; an empty chain returns the scratch buffer.
  if (n == 0) return head_ ? head_->data + head_->read : scratch_of(1);
  // No copy: the pointer is into the node and lasts until that node is released.
  if (head_->unread() >= n) {
    uint8_t* p = head_->data + head_->read;
    head_->read += uint32_t(n);
    total_ -= n;
    return p;
  }
  // Spanning nodes: n is at most total_, so copy_out fills the scratch completely.
  uint8_t* out = scratch_of(n);
  [[maybe_unused]] bool ok = copy_out(out, n);
  return out;
}

bool ByteChain::copy_out(void* destination, size_t n) {
  if (n > total_) return false;
  auto* dst = static_cast<uint8_t*>(destination);
  while (n > 0) {
    drop_empty_heads();
    // The head cannot be empty here: total_ is above zero and drop_empty_heads has run.
    uint32_t k = head_->unread() < n ? head_->unread() : uint32_t(n);
    std::memcpy(dst, head_->data + head_->read, k);
    head_->read += k;
    total_ -= k;
    dst += k;
    n -= k;
  }
  return true;
}

void ByteChain::consume(size_t n) {
  if (n > total_) n = total_;
  while (n > 0) {
    drop_empty_heads();
    uint32_t k = head_->unread() < n ? head_->unread() : uint32_t(n);
    head_->read += k;
    total_ -= k;
    n -= k;
  }
}

// Searches node by node, counting the bytes before the '\n'; take_bytes consumes through the '\n',
// which is then overwritten with a terminator. "ab\r\n" gives run 4, len 2, with the '\r'
// replaced. With no '\n' it returns null and consumes nothing.
char* ByteChain::take_line(size_t* length) {
  size_t offset = 0;
  for (ChainNode* node = head_; node; node = node->next) {
    const uint8_t* start = node->data + node->read;
    const void* lf = std::memchr(start, '\n', node->unread());
    if (!lf) {
      offset += node->unread();
      continue;
    }
    size_t run = offset + size_t(static_cast<const uint8_t*>(lf) - start) + 1;
    char* text = reinterpret_cast<char*>(take_bytes(run));
    size_t len = run - 1;
    if (len > 0 && text[len - 1] == '\r') --len;
    text[len] = '\0';
    *length = len;
    return text;
  }
  return nullptr;
}

size_t ByteChain::capacity_total() const {
  size_t sum = 0;
  for (ChainNode* node = head_; node; node = node->next) sum += node->capacity;
  return sum;
}

// The other chain is left empty; when it was already empty this chain ends up cleared.
void ByteChain::take_over(ByteChain& other) {
  clear();
  if (!other.head_) return;
  head_ = other.head_;
  tail_ = other.tail_;
  total_ = other.total_;
  other.head_ = nullptr;
  other.tail_ = &other.head_;
  other.total_ = 0;
}

}  // namespace ke
