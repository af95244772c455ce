/*
 * Places a 32-byte header ahead of each block and hands out the address behind it. Size queries
 * and release step back by the same 32 bytes and compare the magic number before they use the
 * stored size. Allocation adds that size to the shared total and release subtracts the same stored
 * value, so the two balance.
 */
#include "core/quillvane-utils/debug-allocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/quillvane-utils/logger.h"

namespace quillvane {

namespace {

// Outstanding debug bytes of the whole process. Allocators of different models may run on
// different threads at once, so the total is atomic (it guards a counter, not a lock).
std::atomic<uint64_t> debug_outstanding_bytes{0};

// The pointer must be non-null with a header's worth of readable bytes ahead of it; both callers
// test for null first.
uint32_t read_magic(const void* pointer) {
  uint32_t magic = 0;
  std::memcpy(&magic, static_cast<const char*>(pointer) - kDebugAllocHeaderSize + 8, sizeof magic);
  return magic;
}

uint64_t read_block_size(const void* pointer) {
  uint64_t size = 0;
  std::memcpy(&size, static_cast<const char*>(pointer) - kDebugAllocHeaderSize, sizeof size);
  return size;
}

}  // namespace

void* debug_alloc(size_t size) {
  // Without this test the sum below would wrap for a size near SIZE_MAX and yield a block smaller
  // than requested.
  if (size > SIZE_MAX - kDebugAllocHeaderSize) return nullptr;
  // A request for 100 bytes gives 132, the number that is stored, counted and later returned by
  // debug_alloc_get_size.
  const uint64_t block_size = size + kDebugAllocHeaderSize;
  char* block = static_cast<char*>(std::calloc(1, block_size));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &block_size, sizeof block_size);
  std::memcpy(block + 8, &kDebugAllocMagic, sizeof kDebugAllocMagic);
  debug_outstanding_bytes.fetch_add(block_size, std::memory_order_relaxed);
  return block + kDebugAllocHeaderSize;
}

size_t debug_alloc_get_size(const void* pointer) {
  if (pointer == nullptr) return 0;
  const uint32_t magic = read_magic(pointer);
  if (magic != kDebugAllocMagic) {
    QV_LOG("Error: debug_alloc_get_size: Invalid magic number: got 0x%08x, expected 0x%08x", magic, kDebugAllocMagic);
    return 0;
  }
  return static_cast<size_t>(read_block_size(pointer));
}

void debug_free(void* pointer, const char* file, int line, const char* tag) {
  if (pointer == nullptr) return;
  const uint32_t magic = read_magic(pointer);
  if (magic != kDebugAllocMagic) {
    QV_LOG("Error: DEBUG_FREE: Invalid magic number: got 0x%08x, expected 0x%08x at %s:%d %s", magic, kDebugAllocMagic,
           file_base_name(file), line, tag);
    return;
  }
  // The size is read before the free because it lies inside the block being released.
  debug_outstanding_bytes.fetch_sub(read_block_size(pointer), std::memory_order_relaxed);
  std::free(static_cast<char*>(pointer) - kDebugAllocHeaderSize);
}

uint64_t debug_alloc_outstanding_bytes() { return debug_outstanding_bytes.load(std::memory_order_relaxed); }

}  // namespace quillvane
