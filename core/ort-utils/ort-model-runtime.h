// The ONNX Runtime setup that a speech model owns: one environment, one CPU memory
// information, a debug allocator over it, session options, and the sessions loaded
// through it (with their file mappings). Everything is created in the constructor and
// released in the destructor, sessions before their mappings.
//
// A failed setup step raises std::runtime_error "Failed to set up ONNX Runtime for <name>:
// <message>" (nothing is left allocated). Used by one thread at a time, under the owning
// model's lock.
#ifndef QUILLVANE_ORT_MODEL_RUNTIME_H
#define QUILLVANE_ORT_MODEL_RUNTIME_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ort-utils/quillvane-ort-allocator.h"

namespace quillvane {

struct OrtModelRuntimeSettings {
  std::string name;  // environment log identifier; also the function name in failure lines
  GraphOptimizationLevel optimization_level = ORT_ENABLE_ALL;
  std::vector<std::pair<std::string, std::string>> config_entries;  // applied in this order
  bool disable_cpu_mem_arena = false;
  // Threads one run of a session may use (see configure_inference_threads).
  int32_t inference_threads = 1;
};

// The non-streaming encoder-decoder model: extended optimisations; ONNX Runtime format
// used in place, environment allocators, no prepacking; no CPU memory arena.
OrtModelRuntimeSettings quillvane_model_runtime_settings(int32_t inference_threads = 1);

// The streaming model: all optimisations, no configuration entries, default arena.
OrtModelRuntimeSettings quillvane_streaming_model_runtime_settings(int32_t inference_threads = 1);

class OrtModelRuntime {
 public:
  explicit OrtModelRuntime(const OrtModelRuntimeSettings& settings);
  ~OrtModelRuntime();
  OrtModelRuntime(const OrtModelRuntime&) = delete;
  OrtModelRuntime& operator=(const OrtModelRuntime&) = delete;

  // Loads a session with ort_session_from_path (which raises on failure); the runtime owns
  // the session and any mapping.
  OrtSession* load_session(const char* path);

  // Loads a session from bytes that must outlive the runtime (raises on failure).
  OrtSession* load_session_from_memory(const uint8_t* data, size_t size);

  const OrtApi* api() const { return api_; }
  OrtEnv* env() const { return env_; }
  OrtMemoryInfo* memory_info() const { return memory_info_; }
  OrtSessionOptions* session_options() const { return session_options_; }
  QuillvaneOrtAllocator* allocator() const { return allocator_.get(); }
  OrtAllocator* ort_allocator() const { return allocator_ ? allocator_->ort_allocator() : nullptr; }

 private:
  struct LoadedSession {
    OrtSession* session;
    const char* mapped;
    size_t mapped_size;
  };

  void check(OrtStatus* status) const;
  void set_up(const OrtModelRuntimeSettings& settings);
  void release();

  std::string name_;
  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtMemoryInfo* memory_info_ = nullptr;
  std::unique_ptr<QuillvaneOrtAllocator> allocator_;
  OrtSessionOptions* session_options_ = nullptr;
  std::vector<LoadedSession> sessions_;
};

}  // namespace quillvane

#endif  // QUILLVANE_ORT_MODEL_RUNTIME_H
