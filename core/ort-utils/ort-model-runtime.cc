#include "core/ort-utils/ort-model-runtime.h"

#include <sys/mman.h>

#include "core/ort-utils/ort-utils.h"
#include "core/quillvane-utils/logger.h"

namespace quillvane {

OrtModelRuntimeSettings quillvane_model_runtime_settings(int32_t inference_threads) {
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

OrtModelRuntime::OrtModelRuntime(const OrtModelRuntimeSettings& settings, std::source_location owner)
    : name_(settings.name), owner_(owner), api_(OrtGetApiBase()->GetApi(kOrtApiVersion)) {
  if (api_ == nullptr) {
    write_log_line(owner_.file_name(), static_cast<int>(owner_.line()), name_.c_str(), "ORT Error: %s",
                   "ONNX Runtime does not provide C API version 23");
    return;
  }
  check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, name_.c_str(), &env_));
  check(api_->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_info_));
  allocator_ = std::make_unique<QuillvaneOrtAllocator>(memory_info_);
  if (check(api_->CreateSessionOptions(&session_options_))) configure_session_options(settings);
}

void OrtModelRuntime::configure_session_options(const OrtModelRuntimeSettings& settings) {
  check(api_->SetSessionGraphOptimizationLevel(session_options_, settings.optimization_level));
  for (const auto& [key, value] : settings.config_entries) {
    check(api_->AddSessionConfigEntry(session_options_, key.c_str(), value.c_str()));
  }
  if (settings.disable_cpu_mem_arena) check(api_->DisableCpuMemArena(session_options_));
  check(configure_inference_threads(api_, session_options_, settings.inference_threads));
}

OrtModelRuntime::~OrtModelRuntime() {
  if (api_ == nullptr) return;
  for (const LoadedSession& loaded : sessions_) {
    api_->ReleaseSession(loaded.session);
    if (loaded.mapped != nullptr) munmap(const_cast<char*>(loaded.mapped), loaded.mapped_size);
  }
  if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
  allocator_.reset();
  if (memory_info_ != nullptr) api_->ReleaseMemoryInfo(memory_info_);
  if (env_ != nullptr) api_->ReleaseEnv(env_);
}

bool OrtModelRuntime::check(OrtStatus* status) const {
  return ort_check_status(api_, status, owner_.file_name(), static_cast<int>(owner_.line()), name_.c_str());
}

int OrtModelRuntime::load_session(const char* path, OrtSession** out_session) {
  if (api_ == nullptr) return -1;
  sessions_.reserve(sessions_.size() + 1);  // so that recording the session cannot fail
  OrtSession* session = nullptr;
  const char* mapped = nullptr;
  size_t mapped_size = 0;
  if (ort_session_from_path(api_, env_, session_options_, path, &session, &mapped, &mapped_size) != 0) {
    if (mapped != nullptr) munmap(const_cast<char*>(mapped), mapped_size);
    return -1;
  }
  sessions_.push_back({session, mapped, mapped_size});
  *out_session = session;
  return 0;
}

int OrtModelRuntime::load_session_from_memory(const uint8_t* data, size_t size, OrtSession** out_session) {
  if (api_ == nullptr) return -1;
  sessions_.reserve(sessions_.size() + 1);
  OrtSession* session = nullptr;
  if (ort_session_from_memory(api_, env_, session_options_, data, size, &session) != 0) return -1;
  sessions_.push_back({session, nullptr, 0});
  *out_session = session;
  return 0;
}

}  // namespace quillvane
