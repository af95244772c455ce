// ONNX Runtime helpers of the model-kit tests: sessions loaded from ORT-format files with the
// engine's session options, and the engine's scan of streaming_config.json.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillvane_test {

inline Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quillvane-model-kit-test");
  return env;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An ORT-format model loaded from its bytes, which the session may keep using.
struct KitModel {
  KitModel(const std::string& path, bool streaming_options) : bytes(read_text(path)), session(nullptr) {
    Ort::SessionOptions options;
    if (streaming_options) {
      options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    } else {
      options.SetGraphOptimizationLevel(ORT_ENABLE_EXTENDED);
      options.AddConfigEntry("session.load_model_format", "ORT");
      options.AddConfigEntry("session.use_ort_model_bytes_directly", "1");
      options.AddConfigEntry("session.use_env_allocators", "1");
      options.AddConfigEntry("session.disable_prepacking", "1");
      options.DisableCpuMemArena();
    }
    session = Ort::Session(ort_env(), bytes.data(), bytes.size(), options);
  }

  std::vector<std::string> names(bool inputs) const {
    Ort::AllocatorWithDefaultOptions allocator;
    size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
      out.push_back(inputs ? session.GetInputNameAllocated(i, allocator).get()
                           : session.GetOutputNameAllocated(i, allocator).get());
    }
    return out;
  }

  std::string bytes;
  Ort::Session session;
};

// The engine's reading of one configuration key: the first "key": anywhere, blanks and tabs
// skipped, an optional minus sign, decimal digits; 0 when the key is not found.
inline int config_value(const std::string& text, const std::string& key) {
  size_t at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  size_t i = at + key.size() + 3;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  return negative ? -value : value;
}

inline Ort::MemoryInfo& cpu_memory() {
  static Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  return info;
}

template <typename T>
Ort::Value tensor(std::vector<T>& data, const std::vector<int64_t>& shape) {
  return Ort::Value::CreateTensor<T>(cpu_memory(), data.data(), data.size(), shape.data(), shape.size());
}

template <typename T>
Ort::Value tensor(T* data, size_t count, const std::vector<int64_t>& shape) {
  return Ort::Value::CreateTensor<T>(cpu_memory(), data, count, shape.data(), shape.size());
}

inline std::vector<int64_t> shape_of(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

}  // namespace quillvane_test
