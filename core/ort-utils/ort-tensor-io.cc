#include "core/ort-utils/ort-tensor-io.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/ort-utils/ort-utils.h"

namespace quillvane {
namespace {

size_t element_count(const std::vector<int64_t>& shape) {
  size_t count = 1;
  for (const int64_t dim : shape) count *= dim > 0 ? static_cast<size_t>(dim) : 0;
  return count;
}

OrtValue* create_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, void* data, size_t element_size,
                        const std::vector<int64_t>& shape, ONNXTensorElementDataType type) {
  // A zero-sized tensor still needs a valid address.
  static int64_t empty_storage = 0;
  const size_t bytes = element_count(shape) * element_size;
  void* address = data != nullptr ? data : &empty_storage;
  OrtValue* value = nullptr;
  check_ort_status(
      api, api->CreateTensorWithDataAsOrtValue(memory_info, address, bytes, shape.data(), shape.size(), type, &value),
      "Failed to create an input tensor");
  return value;
}

void copy_tensor_data(const OrtApi* api, OrtValue* value, size_t count, ONNXTensorElementDataType type,
                      size_t element_size, void* out, const char* name) {
  const size_t held = element_count(tensor_dimensions(api, value));
  const ONNXTensorElementDataType actual = ort_get_value_type(api, value);
  if (actual != type || held < count) {
    throw std::runtime_error(std::string("Output ") + name + " holds " + std::to_string(held) +
                             " values of element type " + std::to_string(static_cast<int>(actual)) +
                             ", expected at least " + std::to_string(count) + " of type " +
                             std::to_string(static_cast<int>(type)));
  }
  void* data = nullptr;
  check_ort_status(api, api->GetTensorMutableData(value, &data), "Failed to read an output tensor");
  if (count > 0) std::memcpy(out, data, count * element_size);
}

}  // namespace

OrtValue* create_float_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, float* data,
                              const std::vector<int64_t>& shape) {
  return create_tensor(api, memory_info, data, sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

OrtValue* create_int64_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, int64_t* data,
                              const std::vector<int64_t>& shape) {
  return create_tensor(api, memory_info, data, sizeof(int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

std::vector<int64_t> tensor_dimensions(const OrtApi* api, const OrtValue* value) {
  constexpr const char* kFailed = "Failed to read the dimensions of an output tensor";
  OrtTensorTypeAndShapeInfo* info = nullptr;
  check_ort_status(api, api->GetTensorTypeAndShape(value, &info), kFailed);
  size_t count = 0;
  OrtStatus* status = api->GetDimensionsCount(info, &count);
  std::vector<int64_t> dims(status == nullptr ? count : 0, 0);
  if (status == nullptr && count > 0) status = api->GetDimensions(info, dims.data(), count);
  api->ReleaseTensorTypeAndShapeInfo(info);
  check_ort_status(api, status, kFailed);
  return dims;
}

void copy_tensor_floats(const OrtApi* api, OrtValue* value, size_t count, float* out, const char* name) {
  copy_tensor_data(api, value, count, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, sizeof(float), out, name);
}

void copy_tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, int64_t* out, const char* name) {
  copy_tensor_data(api, value, count, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, sizeof(int64_t), out, name);
}

}  // namespace quillvane
