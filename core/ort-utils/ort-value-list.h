// ONNX Runtime values that belong together (the inputs or the outputs of one run) and are
// released together when the list goes out of scope, so that no early return leaks one.
#ifndef QUILLVANE_ORT_VALUE_LIST_H
#define QUILLVANE_ORT_VALUE_LIST_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <vector>

namespace quillvane {

class OrtValueList {
 public:
  OrtValueList(const OrtApi* api, size_t count) : api_(api), values_(count, nullptr) {}
  ~OrtValueList() { release(); }
  OrtValueList(const OrtValueList&) = delete;
  OrtValueList& operator=(const OrtValueList&) = delete;

  // Releases every value now; the slots become null.
  void release() {
    for (OrtValue*& value : values_) {
      if (value != nullptr) api_->ReleaseValue(value);
      value = nullptr;
    }
  }

  OrtValue*& operator[](size_t i) { return values_[i]; }
  OrtValue** data() { return values_.data(); }
  const OrtValue* const* inputs() const { return values_.data(); }
  size_t size() const { return values_.size(); }

 private:
  const OrtApi* api_;
  std::vector<OrtValue*> values_;
};

}  // namespace quillvane

#endif  // QUILLVANE_ORT_VALUE_LIST_H
