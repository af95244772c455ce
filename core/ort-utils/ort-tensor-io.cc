/*
 * Wraps caller buffers as ONNX Runtime tensors and reads output tensors back after checking them.
 * The typed creators share create_tensor and differ only in element size and type. The typed
 * readers share checked_tensor_data, which compares type and element count before it hands out a
 * pointer, and the copy functions build on those readers. Shape descriptions fetched along the way
 * are released before a failed status is raised, so an ONNX Runtime error does not leak them.
 */
#include "core/ort-utils/ort-tensor-io.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/ort-utils/ort-utils.h"

namespace quillvane {
namespace {

// Multiplies the dimensions, counting a zero or negative one as 0: {2, 3} gives 6 and {1, 80, 0}
// gives 0. An empty shape gives 1, which is right for a scalar.
size_t element_count(const TensorShape& shape) {
  size_t count = 1;
  for (size_t i = 0; i < shape.size(); ++i) count *= shape.data()[i] > 0 ? static_cast<size_t>(shape.data()[i]) : 0;
  return count;
}

OrtValue* create_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, void* data, size_t element_size,
                        const TensorShape& shape, ONNXTensorElementDataType type) {
  // A zero-sized tensor still needs a valid address.
  static int64_t empty_storage = 0;
  // The size is in bytes, not elements: a float tensor of shape {2, 3} spans 6 * 4 = 24 bytes.
  const size_t bytes = element_count(shape) * element_size;
  // An empty vector's data() may be null, so a null pointer is replaced by the static placeholder.
  // That placeholder has room for one int64 only, so null is meant for zero-sized shapes.
  void* address = data != nullptr ? data : &empty_storage;
  OrtValue* value = nullptr;
  check_ort_status(
      api, api->CreateTensorWithDataAsOrtValue(memory_info, address, bytes, shape.data(), shape.size(), type, &value),
      "Failed to create an input tensor");
  return value;
}

// The data of `value` after checking that it holds at least `count` elements of `type`.
const void* checked_tensor_data(const OrtApi* api, OrtValue* value, size_t count, ONNXTensorElementDataType type,
                                const char* name) {
  constexpr const char* kFailed = "Failed to read an output tensor";
  OrtTensorTypeAndShapeInfo* info = nullptr;
  check_ort_status(api, api->GetTensorTypeAndShape(value, &info), kFailed);
  ONNXTensorElementDataType actual = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t held = 0;
  // The status is kept rather than checked at once, because check_ort_status throws and would skip
  // the release of info below. The second query runs only if the first succeeded, so the first
  // error is the one reported.
  OrtStatus* status = api->GetTensorElementType(info, &actual);
  if (status == nullptr) status = api->GetTensorShapeElementCount(info, &held);
  api->ReleaseTensorTypeAndShapeInfo(info);
  check_ort_status(api, status, kFailed);
  // Holding more than count elements is accepted. With count 6, a tensor of 8 floats passes a
  // float request, while one of 4 floats or 8 int64 values raises.
  if (actual != type || held < count) {
    throw std::runtime_error(std::string("Output ") + name + " holds " + std::to_string(held) +
                             " values of element type " + std::to_string(static_cast<int>(actual)) +
                             ", expected at least " + std::to_string(count) + " of type " +
                             std::to_string(static_cast<int>(type)));
  }
  void* data = nullptr;
  check_ort_status(api, api->GetTensorMutableData(value, &data), kFailed);
  return data;
}

}  // namespace

// The count is checked before the copy, since dimensions_ has a fixed capacity and a longer list
// would write past its end.
TensorShape::TensorShape(std::initializer_list<int64_t> dimensions) : size_(dimensions.size()) {
  if (size_ > kMaxDimensions) {
    throw std::invalid_argument("A tensor shape has " + std::to_string(size_) + " dimensions, more than " +
                                std::to_string(kMaxDimensions));
  }
  // Slots beyond size_ keep their initial zeros and are not part of the shape, so readers of
  // data() must stop at size().
  std::copy(dimensions.begin(), dimensions.end(), dimensions_.begin());
}

OrtValue* create_float_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, float* data,
                              const TensorShape& shape) {
  return create_tensor(api, memory_info, data, sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

OrtValue* create_int64_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, int64_t* data,
                              const TensorShape& shape) {
  return create_tensor(api, memory_info, data, sizeof(int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

std::vector<int64_t> tensor_dimensions(const OrtApi* api, const OrtValue* value) {
  constexpr const char* kFailed = "Failed to read the dimensions of an output tensor";
  OrtTensorTypeAndShapeInfo* info = nullptr;
  check_ort_status(api, api->GetTensorTypeAndShape(value, &info), kFailed);
  size_t count = 0;
  OrtStatus* status = api->GetDimensionsCount(info, &count);
  // Stays empty if the count could not be read. A scalar has no dimensions, so it also returns an
  // empty vector, without calling GetDimensions.
  std::vector<int64_t> dims(status == nullptr ? count : 0, 0);
  if (status == nullptr && count > 0) status = api->GetDimensions(info, dims.data(), count);
  api->ReleaseTensorTypeAndShapeInfo(info);
  check_ort_status(api, status, kFailed);
  return dims;
}

// The pointer refers to the tensor's own storage, so it must not be used after the value is
// released.
const float* tensor_floats(const OrtApi* api, OrtValue* value, size_t count, const char* name) {
  return static_cast<const float*>(checked_tensor_data(api, value, count, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, name));
}

const int64_t* tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, const char* name) {
  return static_cast<const int64_t*>(checked_tensor_data(api, value, count, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, name));
}

void copy_tensor_floats(const OrtApi* api, OrtValue* value, size_t count, float* out, const char* name) {
  const float* data = tensor_floats(api, value, count, name);
  // With a count of 0, out may be null, which memcpy does not allow even for zero bytes. The type
  // has still been checked by then.
  if (count > 0) std::memcpy(out, data, count * sizeof(float));
}

void copy_tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, int64_t* out, const char* name) {
  const int64_t* data = tensor_int64s(api, value, count, name);
  if (count > 0) std::memcpy(out, data, count * sizeof(int64_t));
}

}  // namespace quillvane
