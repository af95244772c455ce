/*
 * Builds the ONNX Runtime objects in dependency order, creates sessions from them, and tears
 * everything down in one routine shared by a failed constructor and the destructor. The two
 * settings functions supply the options that set_up applies to a single session options object,
 * which both loaders then use. Each loaded session is recorded together with its file mapping, if
 * it has one, and the caller gets a plain pointer that must not be used after the runtime is gone.
 */
#include "core/ort-utils/ort-model-runtime.h"

#include <sys/mman.h>

#include <stdexcept>

#include "core/ort-utils/ort-utils.h"

namespace quillvane {

OrtModelRuntimeSettings quillvane_model_runtime_settings(int32_t inference_threads) {
  // With the model bytes used directly, the session keeps reading the buffer it was created from,
  // so that buffer has to outlive the session.
  return {"QuillvaneModel",
          ORT_ENABLE_EXTENDED,
          {{"session.load_model_format", "ORT"},
           {"session.use_ort_model_bytes_directly", "1"},
           {"session.use_env_allocators", "1"},
           {"session.disable_prepacking", "1"}},
          true,
          inference_threads};
}

OrtModelRuntimeSettings quillvane_streaming_model_runtime_settings(int32_t inference_threads) {
  return {"QuillvaneStreamingModel", ORT_ENABLE_ALL, {}, false, inference_threads};
}

OrtModelRuntime::OrtModelRuntime(const OrtModelRuntimeSettings& settings)
    : name_(settings.name), api_(OrtGetApiBase()->GetApi(kOrtApiVersion)) {
  // GetApi returns null when the library does not support the requested API version. No handle
  // exists yet, so throwing outside the try block leaks nothing.
  if (api_ == nullptr) {
    throw std::runtime_error("Failed to set up ONNX Runtime for " + name_ +
                             ": ONNX Runtime does not provide C API version 23");
  }
  try {
    set_up(settings);
  } catch (...) {
    release();  // the destructor does not run for a constructor that raised
    throw;
  }
}

void OrtModelRuntime::set_up(const OrtModelRuntimeSettings& settings) {
  check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, name_.c_str(), &env_));
  check(api_->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_info_));
  // The allocator keeps this memory_info_ pointer, so it is created after it and reset before it
  // in release().
  allocator_ = std::make_unique<QuillvaneOrtAllocator>(memory_info_);
  check(api_->CreateSessionOptions(&session_options_));
  check(api_->SetSessionGraphOptimizationLevel(session_options_, settings.optimization_level));
  for (const auto& [key, value] : settings.config_entries) {
    check(api_->AddSessionConfigEntry(session_options_, key.c_str(), value.c_str()));
  }
  if (settings.disable_cpu_mem_arena) check(api_->DisableCpuMemArena(session_options_));
  check(configure_inference_threads(api_, session_options_, settings.inference_threads));
}

OrtModelRuntime::~OrtModelRuntime() { release(); }

// Also cleans up a set_up that stopped halfway, because handles that are still null are skipped.
// If CreateSessionOptions fails, the allocator, memory information and environment are still
// released.
void OrtModelRuntime::release() {
  for (const LoadedSession& loaded : sessions_) {
    api_->ReleaseSession(loaded.session);
    // Unmapping comes after the session's release, as the session may read the mapping until then.
    // Sessions loaded from memory have a null mapping, and their bytes stay with the caller.
    if (loaded.mapped != nullptr) munmap(const_cast<char*>(loaded.mapped), loaded.mapped_size);
  }
  sessions_.clear();
  if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
  session_options_ = nullptr;
  allocator_.reset();
  if (memory_info_ != nullptr) api_->ReleaseMemoryInfo(memory_info_);
  memory_info_ = nullptr;
  if (env_ != nullptr) api_->ReleaseEnv(env_);
  env_ = nullptr;
}

void OrtModelRuntime::check(OrtStatus* status) const {
  if (status != nullptr) throw_ort_error(api_, status, "Failed to set up ONNX Runtime for " + name_);
}

OrtSession* OrtModelRuntime::load_session(const char* path) {
  sessions_.reserve(sessions_.size() + 1);  // so that recording the session cannot fail
  OrtSession* session = nullptr;
  const char* mapped = nullptr;
  size_t mapped_size = 0;
  ort_session_from_path(api_, env_, session_options_, path, &session, &mapped, &mapped_size);
  sessions_.push_back({session, mapped, mapped_size});
  return session;
}

OrtSession* OrtModelRuntime::load_session_from_memory(const uint8_t* data, size_t size) {
  // Room is made before the session exists, so push_back cannot throw and lose it.
  sessions_.reserve(sessions_.size() + 1);
  OrtSession* session = ort_session_from_memory(api_, env_, session_options_, data, size);
  sessions_.push_back({session, nullptr, 0});
  return session;
}

}  // namespace quillvane
