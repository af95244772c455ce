// An allocator that ONNX Runtime can use wherever it takes an OrtAllocator*: its first
// members reproduce ONNX Runtime's allocator layout of C API version 23, and every block
// it hands out carries a debug header (see debug-allocator.h) so that a foreign or corrupted
// pointer given back to Free is reported instead of released.
//
// Used for the blocks ONNX Runtime returns through it (input and output names); those are
// given back through the Free entry point. The allocator must outlive every block it
// handed out. Not thread-safe: one model uses it under that model's lock.
#ifndef QUILLVANE_ORT_ALLOCATOR_H
#define QUILLVANE_ORT_ALLOCATOR_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <map>

// Types named by the version-23 allocator layout but absent from older C headers.
extern "C" {
struct OrtKeyValuePairs;
struct OrtSyncStream;
}

namespace quillvane {

// ONNX Runtime's OrtAllocator as laid out in C API version 23. The installed headers may
// describe an older, shorter prefix of it (without GetStats and AllocOnStream).
struct OrtAllocatorV23 {
  uint32_t version;
  void*(ORT_API_CALL* Alloc)(OrtAllocator* self, size_t size);
  void(ORT_API_CALL* Free)(OrtAllocator* self, void* pointer);
  const OrtMemoryInfo*(ORT_API_CALL* Info)(const OrtAllocator* self);
  void*(ORT_API_CALL* Reserve)(OrtAllocator* self, size_t size);
  OrtStatus*(ORT_API_CALL* GetStats)(const OrtAllocator* self, OrtKeyValuePairs** out);
  void*(ORT_API_CALL* AllocOnStream)(OrtAllocator* self, size_t size, OrtSyncStream* stream);
};

static_assert(offsetof(OrtAllocatorV23, Alloc) == offsetof(OrtAllocator, Alloc));
static_assert(offsetof(OrtAllocatorV23, Free) == offsetof(OrtAllocator, Free));
static_assert(offsetof(OrtAllocatorV23, Info) == offsetof(OrtAllocator, Info));
static_assert(offsetof(OrtAllocatorV23, Reserve) == offsetof(OrtAllocator, Reserve));

class QuillvaneOrtAllocator : public OrtAllocatorV23 {
 public:
  // `memory_info` is not owned and must outlive the allocator.
  explicit QuillvaneOrtAllocator(const OrtMemoryInfo* memory_info);
  QuillvaneOrtAllocator(const QuillvaneOrtAllocator&) = delete;
  QuillvaneOrtAllocator& operator=(const QuillvaneOrtAllocator&) = delete;

  // This object as ONNX Runtime sees it.
  OrtAllocator* ort_allocator() { return reinterpret_cast<OrtAllocator*>(static_cast<OrtAllocatorV23*>(this)); }

  // Running totals and live blocks, for inspection.
  uint64_t alloc_bytes() const { return alloc_bytes_; }
  uint64_t freed_bytes() const { return freed_bytes_; }
  uint64_t reserve_bytes() const { return reserve_bytes_; }
  uint64_t stats_calls() const { return stats_calls_; }
  uint64_t alloc_on_stream_bytes() const { return alloc_on_stream_bytes_; }
  const std::map<void*, size_t>& live_blocks() const { return live_blocks_; }

 private:
  static QuillvaneOrtAllocator* self_of(OrtAllocator* allocator);
  static const QuillvaneOrtAllocator* self_of(const OrtAllocator* allocator);

  static void* ORT_API_CALL alloc_entry(OrtAllocator* allocator, size_t size);
  static void ORT_API_CALL free_entry(OrtAllocator* allocator, void* pointer);
  static const OrtMemoryInfo* ORT_API_CALL info_entry(const OrtAllocator* allocator);
  static void* ORT_API_CALL reserve_entry(OrtAllocator* allocator, size_t size);
  static OrtStatus* ORT_API_CALL get_stats_entry(const OrtAllocator* allocator, OrtKeyValuePairs** out);
  static void* ORT_API_CALL alloc_on_stream_entry(OrtAllocator* allocator, size_t size, OrtSyncStream* stream);

  const OrtMemoryInfo* memory_info_;
  uint64_t alloc_bytes_ = 0;
  uint64_t freed_bytes_ = 0;
  uint64_t reserve_bytes_ = 0;
  mutable uint64_t stats_calls_ = 0;
  uint64_t alloc_on_stream_bytes_ = 0;
  std::map<void*, size_t> live_blocks_;
};

}  // namespace quillvane

#endif  // QUILLVANE_ORT_ALLOCATOR_H
