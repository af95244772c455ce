// Plain-buffer tensors for the streaming model: values made over caller-owned memory (no
// copy) and outputs read back into vectors with their sizes checked. Failures raise
// std::runtime_error saying what is wrong.
#ifndef QUILLVANE_ORT_TENSOR_IO_H
#define QUILLVANE_ORT_TENSOR_IO_H

#include <onnxruntime_c_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quillvane {

// A tensor's dimensions, held in place: tensors are made at every decoding step, and a
// shape allocated on the heap each time would cost about as much as the value itself.
class TensorShape {
 public:
  static constexpr size_t kMaxDimensions = 8;

  // Raises std::invalid_argument for more than kMaxDimensions dimensions.
  TensorShape(std::initializer_list<int64_t> dimensions);

  const int64_t* data() const { return dimensions_.data(); }
  size_t size() const { return size_; }

 private:
  std::array<int64_t, kMaxDimensions> dimensions_{};
  size_t size_ = 0;
};

// A float32 or int64 tensor of `shape` over `data`, which must hold at least the shape's
// element count and outlive the value. An empty buffer may be passed for a zero-sized shape.
// The caller releases the value.
OrtValue* create_float_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, float* data,
                              const TensorShape& shape);
OrtValue* create_int64_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, int64_t* data,
                              const TensorShape& shape);

// The dimensions of a tensor value.
std::vector<int64_t> tensor_dimensions(const OrtApi* api, const OrtValue* value);

// The data of a tensor value, for reading its first `count` elements; raises (naming output
// `name`) when the value holds fewer or elements of another type.
const float* tensor_floats(const OrtApi* api, OrtValue* value, size_t count, const char* name);
const int64_t* tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, const char* name);

// Copies the first `count` elements of a tensor value into `out`; raises (naming output
// `name`) when the value holds fewer or elements of another type.
void copy_tensor_floats(const OrtApi* api, OrtValue* value, size_t count, float* out, const char* name);
void copy_tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, int64_t* out, const char* name);

}  // namespace quillvane

#endif  // QUILLVANE_ORT_TENSOR_IO_H
