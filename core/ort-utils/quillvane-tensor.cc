/*
 * Keeps each tensor's data in one C-allocated record and translates element types between ONNX
 * Runtime and the engine. The constructors that take or copy data end in create_storage, which
 * settles type and size before it allocates, so a rejected shape or type leaves nothing to
 * release. The type lookups are a mask test followed by a table read, and the mask alone decides
 * what is accepted. A move leaves its source without a record, and the methods that call
 * require_storage then throw.
 */
#include "core/ort-utils/quillvane-tensor.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/ort-utils/ort-utils.h"

namespace quillvane {
namespace {

constexpr uint32_t bit(uint32_t position) { return 1u << position; }

// ONNX element types 0..13: which are accepted, their engine codes and their sizes.
constexpr uint32_t kLastOrtType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64;
// The mask is needed because the tables hold 0 for types outside it, and 0 is also the engine code
// of FLOAT16: type 3 would otherwise read as a valid code. Type 10, FLOAT16 itself, passes the
// mask and maps to that same 0.
constexpr uint32_t kAcceptedOrtTypes =
    bit(1) | bit(2) | bit(4) | bit(6) | bit(7) | bit(9) | bit(10) | bit(11) | bit(12) | bit(13);
constexpr uint32_t kOrtToQuillvane[kLastOrtType + 1] = {0, 1, 7, 0, 8, 0, 5, 6, 0, 11, 0, 2, 9, 10};
constexpr size_t kOrtBytesPerElement[kLastOrtType + 1] = {0, 4, 1, 0, 2, 0, 4, 8, 0, 1, 2, 8, 4, 8};

// Engine codes 0..11: which are accepted for storage and their ONNX element types.
constexpr uint32_t kLastQuillvaneCode = QUILLVANE_DTYPE_BOOL;
// Bits 7 and 8 are left out, so UINT8 and UINT16 are refused although the table below has entries
// for them.
constexpr uint32_t kStorableCodes = bit(0) | bit(1) | bit(2) | bit(5) | bit(6) | bit(9) | bit(10) | bit(11);
constexpr ONNXTensorElementDataType kQuillvaneToOrt[kLastQuillvaneCode + 1] = {
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16,   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE,    ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,     ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16,    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64,    ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL};

// The cast to unsigned turns a negative enum value into a large index, which the range test
// refuses. That test has to come first, since a shift by 32 or more is undefined and the tables
// end at 13.
bool accepted_ort_type(ONNXTensorElementDataType type) {
  const auto index = static_cast<uint32_t>(type);
  return index <= kLastOrtType && (kAcceptedOrtTypes & bit(index)) != 0;
}

bool storable_code(uint32_t code) { return code <= kLastQuillvaneCode && (kStorableCodes & bit(code)) != 0; }

[[noreturn]] void throw_unsupported() { throw std::runtime_error("Unsupported tensor type"); }

// Product of the low 32 bits of every dimension in wrapping 32-bit arithmetic.
int64_t element_count_of(const int64_t* dims, size_t ndims) {
  // Unsigned arithmetic keeps overflow defined, and the final cast brings the sign back. {2, 3, 4}
  // gives 24, while {65536, 32768} gives 2^31, which reads as -2147483648 and is refused by
  // create_storage.
  uint32_t product = 1;
  for (size_t i = 0; i < ndims; ++i) product *= static_cast<uint32_t>(dims[i]);
  return static_cast<int32_t>(product);
}

// Also takes a half-built record: calloc left the unset pointers null, and free ignores null.
void free_storage(QuillvaneTensorStorage* tensor) {
  if (tensor == nullptr) return;
  std::free(tensor->dims);
  std::free(tensor->data);
  std::free(tensor);
}

// Zero-filled storage for `shape`, filled from `data` when non-null.
QuillvaneTensorStorage* create_storage(const std::vector<int64_t>& shape, uint32_t dtype, const void* data) {
  const size_t bytes_per_element = quillvane_dtype_to_bytes_per_element(dtype);
  const int64_t count = element_count_of(shape.data(), shape.size());
  if (count < 0) throw std::runtime_error("Tensor has too many elements");
  const size_t byte_count = bytes_per_element * static_cast<size_t>(count);

  auto* tensor = static_cast<QuillvaneTensorStorage*>(std::calloc(1, sizeof(QuillvaneTensorStorage)));
  if (tensor == nullptr) throw std::bad_alloc();
  tensor->dtype = static_cast<int32_t>(dtype);
  tensor->ndims = shape.size();
  tensor->dims = static_cast<int64_t*>(std::calloc(shape.size(), sizeof(int64_t)));
  // A dimension of 0 gives a byte_count of 0, for which calloc may return null; asking for 1 byte
  // keeps null meaning out of memory.
  tensor->data = std::calloc(byte_count > 0 ? byte_count : 1, 1);
  if (tensor->dims == nullptr || tensor->data == nullptr) {
    free_storage(tensor);
    throw std::bad_alloc();
  }
  std::memcpy(tensor->dims, shape.data(), shape.size() * sizeof(int64_t));
  if (data != nullptr && byte_count > 0) std::memcpy(tensor->data, data, byte_count);
  return tensor;
}

// Storage copied from an ONNX Runtime tensor.
QuillvaneTensorStorage* quillvane_tensor_from_ort_tensor(const OrtApi* api, OrtValue* value, const std::string& name) {
  const std::vector<int64_t> shape = ort_get_value_shape(api, value);
  if (shape.empty()) throw std::runtime_error("Tensor '" + name + "' from ONNX Runtime has no dimensions");
  // A UINT8 output passes this lookup with code 7 and is refused only inside create_storage, which
  // finds no size for it.
  const uint32_t dtype = ort_dtype_to_quillvane_dtype(ort_get_value_type(api, value));
  void* data = nullptr;
  check_ort_status(api, api->GetTensorMutableData(value, &data), "Failed to read an output tensor");
  return create_storage(shape, dtype, data);
}

}  // namespace

uint32_t ort_dtype_to_quillvane_dtype(ONNXTensorElementDataType type) {
  if (!accepted_ort_type(type)) throw_unsupported();
  return kOrtToQuillvane[type];
}

size_t ort_dtype_to_bytes_per_element(ONNXTensorElementDataType type) {
  if (!accepted_ort_type(type)) throw_unsupported();
  return kOrtBytesPerElement[type];
}

size_t quillvane_dtype_to_bytes_per_element(uint32_t code) {
  return ort_dtype_to_bytes_per_element(quillvane_dtype_to_ort_dtype(code));
}

ONNXTensorElementDataType quillvane_dtype_to_ort_dtype(uint32_t code) {
  if (!storable_code(code)) throw_unsupported();
  return kQuillvaneToOrt[code];
}

QuillvaneTensor::QuillvaneTensor(const std::vector<int64_t>& shape_, uint32_t dtype, const void* data,
                                 const std::string& name_)
    : shape(shape_), name(name_) {
  if (shape.empty()) throw std::invalid_argument("Tensor '" + name + "' has an empty shape");
  tensor = create_storage(shape, dtype, data);
}

// tensor is declared before name and so is initialised first; the call has to use the parameter
// name_, since the member name does not exist yet.
QuillvaneTensor::QuillvaneTensor(const OrtApi* api, OrtValue* value, const std::string& name_)
    : tensor(quillvane_tensor_from_ort_tensor(api, value, name_)), name(name_) {
  shape.assign(tensor->dims, tensor->dims + tensor->ndims);
}

QuillvaneTensor::QuillvaneTensor(const QuillvaneTensor& other)
    : shape(other.shape), name("constructor copy of " + other.name) {
  if (other.tensor != nullptr) {
    tensor = create_storage(shape, static_cast<uint32_t>(other.tensor->dtype), other.tensor->data);
  }
}

QuillvaneTensor::QuillvaneTensor(QuillvaneTensor&& other) noexcept
    : tensor(std::exchange(other.tensor, nullptr)), shape(std::move(other.shape)), name(std::move(other.name)) {}

// The by-value parameter does the copying or moving, so a failed copy leaves this tensor
// untouched, and the old storage goes when other is destroyed. Assigning from a named tensor also
// brings along the copy's prefixed name.
QuillvaneTensor& QuillvaneTensor::operator=(QuillvaneTensor other) noexcept {
  std::swap(tensor, other.tensor);
  std::swap(shape, other.shape);
  std::swap(name, other.name);
  return *this;
}

QuillvaneTensor::~QuillvaneTensor() { free_storage(tensor); }

void QuillvaneTensor::require_storage(const char* operation) const {
  if (tensor == nullptr) {
    throw std::runtime_error(std::string(operation) + ": tensor '" + name + "' has no storage");
  }
}

uint32_t QuillvaneTensor::dtype() const {
  require_storage("dtype");
  return static_cast<uint32_t>(tensor->dtype);
}

OrtValue* QuillvaneTensor::create_ort_value(const OrtApi* api, const OrtMemoryInfo* memory_info) const {
  require_storage("create_ort_value");
  const ONNXTensorElementDataType type = quillvane_dtype_to_ort_dtype(dtype());
  // The size is in bytes: a float32 tensor of shape {1, 80, 100} passes 8000 * 4 = 32000.
  const size_t byte_count = static_cast<size_t>(element_count()) * quillvane_dtype_to_bytes_per_element(dtype());
  OrtValue* value = nullptr;
  check_ort_status(api,
                   api->CreateTensorWithDataAsOrtValue(memory_info, tensor->data, byte_count, shape.data(),
                                                       shape.size(), type, &value),
                   "Failed to create a tensor value");
  return value;
}

int64_t QuillvaneTensor::element_count() const { return element_count_of(shape.data(), shape.size()); }

int64_t QuillvaneTensor::argmax() const {
  require_storage("argmax");
  if (dtype() != QUILLVANE_DTYPE_FLOAT32) throw std::runtime_error("Tensor is not float32");
  const int64_t count = element_count();
  if (count <= 1) return 0;
  const float* values = static_cast<const float*>(tensor->data);
  int64_t best = 0;
  // Starting at negative infinity means that a tensor of nothing but NaN or negative infinity
  // keeps position 0. {0.5, 2, 2} gives 1.
  float best_value = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < count; ++i) {
    // Only a strictly greater value wins, so ties keep the earliest and NaN never wins.
    if (values[i] > best_value) {
      best = i;
      best_value = values[i];
    }
  }
  return best;
}

}  // namespace quillvane
