// Fixed-size block pool. A free block keeps the address of the next free block in its
// first word; chunks are cut into blocks threaded in address order and never returned.
#include "foundation/memory.h"

namespace ke {

void* pool_get(BlockPool& pool) {
  if (!pool.free_head) {
    size_t size = pool.block_size;
    size_t n = pool.blocks_per_chunk;
    auto* chunk = static_cast<unsigned char*>(mem_alloc(size * n));
    // Thread from the top down so that the head ends up at the lowest address.
    void* next = nullptr;
    for (size_t i = n; i-- > 0;) {
      unsigned char* block = chunk + i * size;
      std::memcpy(block, &next, sizeof next);
      next = block;
    }
    pool.free_head = next;
  }
  void* block = pool.free_head;
  std::memcpy(&pool.free_head, block, sizeof pool.free_head);
  return block;
}

void pool_put(BlockPool& pool, void* block) {
  std::memcpy(block, &pool.free_head, sizeof pool.free_head);
  pool.free_head = block;
}

}  // namespace ke
