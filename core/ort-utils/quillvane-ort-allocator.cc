/*
 * Presents debug_alloc and its matching free to ONNX Runtime as a C allocator, counting what is
 * requested and freed. The constructor fills a table of static functions, and each of them gets
 * back to the object through self_of. Memory handed out by any of the three allocation entries can
 * be returned through free_entry, but only alloc_entry records its blocks in live_blocks_.
 */
#include "core/ort-utils/quillvane-ort-allocator.h"

#include "core/quillvane-utils/debug-allocator.h"
#include "core/quillvane-utils/logger.h"

namespace quillvane {

// The function pointers are positional, so their order has to match the fields of the table, which
// begins with its version.
QuillvaneOrtAllocator::QuillvaneOrtAllocator(const OrtMemoryInfo* memory_info)
    : OrtAllocatorV23{23,
                      &alloc_entry,
                      &free_entry,
                      &info_entry,
                      &reserve_entry,
                      &get_stats_entry,
                      &alloc_on_stream_entry},
      memory_info_(memory_info) {}

QuillvaneOrtAllocator* QuillvaneOrtAllocator::self_of(OrtAllocator* allocator) {
  // Valid only for a pointer to the table inside one of these objects. The static_cast then moves
  // from that base to the whole object.
  return static_cast<QuillvaneOrtAllocator*>(reinterpret_cast<OrtAllocatorV23*>(allocator));
}

const QuillvaneOrtAllocator* QuillvaneOrtAllocator::self_of(const OrtAllocator* allocator) {
  return static_cast<const QuillvaneOrtAllocator*>(reinterpret_cast<const OrtAllocatorV23*>(allocator));
}

void* ORT_API_CALL QuillvaneOrtAllocator::alloc_entry(OrtAllocator* allocator, size_t size) {
  QuillvaneOrtAllocator* self = self_of(allocator);
  // Counted before the allocation, so the total covers requested bytes even when debug_alloc
  // returns null.
  self->alloc_bytes_ += size;
  void* pointer = debug_alloc(size);
  if (pointer == nullptr) return nullptr;
  try {
    self->live_blocks_[pointer] = size;
  } catch (...) {
    // The block is valid without its map entry; no exception may reach ONNX Runtime.
  }
  return pointer;
}

void ORT_API_CALL QuillvaneOrtAllocator::free_entry(OrtAllocator* allocator, void* pointer) {
  QuillvaneOrtAllocator* self = self_of(allocator);
  // The size has to be read while the block still exists, before DEBUG_FREE.
  self->freed_bytes_ += debug_alloc_get_size(pointer);
  DEBUG_FREE(pointer, "QuillvaneFree");
  // Erasing an unknown key does nothing, so blocks from the reserve and stream entries, or ones
  // whose insertion failed, need no special case.
  self->live_blocks_.erase(pointer);
}

const OrtMemoryInfo* ORT_API_CALL QuillvaneOrtAllocator::info_entry(const OrtAllocator* allocator) {
  return self_of(allocator)->memory_info_;
}

void* ORT_API_CALL QuillvaneOrtAllocator::reserve_entry(OrtAllocator* allocator, size_t size) {
  // Kept apart from alloc_bytes_, although freeing such a block adds to the shared freed_bytes_,
  // which can therefore exceed alloc_bytes_.
  self_of(allocator)->reserve_bytes_ += size;
  return debug_alloc(size);
}

// No statistics are kept for ONNX Runtime; the call is only counted.
OrtStatus* ORT_API_CALL QuillvaneOrtAllocator::get_stats_entry(const OrtAllocator* allocator, OrtKeyValuePairs** out) {
  ++self_of(allocator)->stats_calls_;
  // A null status means success, so out is cleared to show the caller that there are no statistics
  // to read or release.
  if (out != nullptr) *out = nullptr;
  return nullptr;
}

void* ORT_API_CALL QuillvaneOrtAllocator::alloc_on_stream_entry(OrtAllocator* allocator, size_t size,
                                                                OrtSyncStream* /*stream*/) {
  // The stream is ignored, and the block comes from debug_alloc like the others.
  self_of(allocator)->alloc_on_stream_bytes_ += size;
  return debug_alloc(size);
}

}  // namespace quillvane
