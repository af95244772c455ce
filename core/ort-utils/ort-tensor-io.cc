#include "core/ort-utils/ort-tensor-io.h"

#include <cstring>

#include "core/ort-utils/ort-utils.h"
#include "core/quillvane-utils/logger.h"

namespace quillvane {
namespace {

size_t element_count(const std::vector<int64_t>& shape) {
  size_t count = 1;
  for (const int64_t dim : shape) count *= dim > 0 ? static_cast<size_t>(dim) : 0;
  return count;
}

bool create_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, void* data, size_t element_size,
                   const std::vector<int64_t>& shape, ONNXTensorElementDataType type, OrtValue** out) {
  // A zero-sized tensor still needs a valid address.
  static int64_t empty_storage = 0;
  const size_t bytes = element_count(shape) * element_size;
  void* address = data != nullptr ? data : &empty_storage;
  return QV_ORT_OK(
      api, api->CreateTensorWithDataAsOrtValue(memory_info, address, bytes, shape.data(), shape.size(), type, out));
}

bool copy_tensor_data(const OrtApi* api, OrtValue* value, size_t count, ONNXTensorElementDataType type,
                      size_t element_size, void* out, const char* name) {
  std::vector<int64_t> dims;
  if (!tensor_dimensions(api, value, dims)) return false;
  const ONNXTensorElementDataType actual = ort_get_value_type(api, value);
  if (actual != type || element_count(dims) < count) {
    QV_LOG("Output %s holds %zu values of element type %d, expected at least %zu of type %d", name, element_count(dims),
           static_cast<int>(actual), count, static_cast<int>(type));
    return false;
  }
  void* data = nullptr;
  if (!QV_ORT_OK(api, api->GetTensorMutableData(value, &data))) return false;
  if (count > 0) std::memcpy(out, data, count * element_size);
  return true;
}

}  // namespace

bool create_float_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, float* data,
                         const std::vector<int64_t>& shape, OrtValue** out) {
  return create_tensor(api, memory_info, data, sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, out);
}

bool create_int64_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, int64_t* data,
                         const std::vector<int64_t>& shape, OrtValue** out) {
  return create_tensor(api, memory_info, data, sizeof(int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, out);
}

bool tensor_dimensions(const OrtApi* api, const OrtValue* value, std::vector<int64_t>& dims) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (!QV_ORT_OK(api, api->GetTensorTypeAndShape(value, &info))) return false;
  size_t count = 0;
  bool ok = QV_ORT_OK(api, api->GetDimensionsCount(info, &count));
  if (ok) {
    dims.assign(count, 0);
    ok = count == 0 || QV_ORT_OK(api, api->GetDimensions(info, dims.data(), count));
  }
  api->ReleaseTensorTypeAndShapeInfo(info);
  return ok;
}

bool copy_tensor_floats(const OrtApi* api, OrtValue* value, size_t count, float* out, const char* name) {
  return copy_tensor_data(api, value, count, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, sizeof(float), out, name);
}

bool copy_tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, int64_t* out, const char* name) {
  return copy_tensor_data(api, value, count, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, sizeof(int64_t), out, name);
}

}  // namespace quillvane
