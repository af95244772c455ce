// Debug allocation blocks for the inference allocator: a 32-byte header ahead of the
// caller's bytes, holding the block size (header included, unsigned 64-bit at offset 0),
// the magic number (unsigned 32-bit at offset 8) and zeros. The caller gets the address
// just past the header. A process-wide total of outstanding bytes is kept.
#ifndef QUILLVANE_DEBUG_ALLOCATOR_H
#define QUILLVANE_DEBUG_ALLOCATOR_H

#include <cstddef>
#include <cstdint>

namespace quillvane {

constexpr uint32_t kDebugAllocMagic = 0x71A3BEEF;
constexpr size_t kDebugAllocHeaderSize = 32;

// Allocates `size` zero-filled bytes behind a debug header and adds the block size to the
// process-wide outstanding total. Returns null when the memory cannot be had.
void* debug_alloc(size_t size);

// The block size stored in the header of `pointer` (header included); 0 for null, and 0
// with an error line when the header does not carry the magic number.
size_t debug_alloc_get_size(const void* pointer);

// Releases a block from debug_alloc and lowers the outstanding total. A block without the
// magic number is reported (with the caller's location and tag) and not released.
void debug_free(void* pointer, const char* file, int line, const char* tag);

// Bytes (headers included) handed out by debug_alloc and not yet released, process-wide.
uint64_t debug_alloc_outstanding_bytes();

}  // namespace quillvane

// Releases a debug block, reporting a bad block with the caller's source location.
#define DEBUG_FREE(pointer, tag) ::quillvane::debug_free((pointer), __FILE__, __LINE__, (tag))

#endif  // QUILLVANE_DEBUG_ALLOCATOR_H
