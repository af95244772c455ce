// One ONNX Runtime value kept beyond a single run, released when its holder goes or is
// given another value.
#ifndef QUILLVANE_ORT_VALUE_HOLDER_H
#define QUILLVANE_ORT_VALUE_HOLDER_H

#include <onnxruntime_c_api.h>

#include <utility>

namespace quillvane {

class OrtValueHolder {
 public:
  OrtValueHolder() = default;
  ~OrtValueHolder() { reset(); }
  OrtValueHolder(OrtValueHolder&& other) noexcept
      : api_(std::exchange(other.api_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}
  OrtValueHolder& operator=(OrtValueHolder&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = std::exchange(other.api_, nullptr);
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  OrtValueHolder(const OrtValueHolder&) = delete;
  OrtValueHolder& operator=(const OrtValueHolder&) = delete;

  // Releases the value held so far and takes `value`, which `api` releases in turn.
  void reset(const OrtApi* api = nullptr, OrtValue* value = nullptr) {
    if (value_ != nullptr) api_->ReleaseValue(value_);
    api_ = api;
    value_ = value;
  }

  OrtValue* get() const { return value_; }

 private:
  const OrtApi* api_ = nullptr;
  OrtValue* value_ = nullptr;
};

}  // namespace quillvane

#endif  // QUILLVANE_ORT_VALUE_HOLDER_H
