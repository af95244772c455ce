// The engine's own tensor: element type, shape and a private copy of the data. Values for
// ONNX Runtime are made from a tensor by lending it the tensor's buffer; outputs that are
// kept are copied into a tensor, so every buffer has exactly one owner.
#ifndef QUILLVANE_TENSOR_H
#define QUILLVANE_TENSOR_H

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillvane {

// Element-type codes of the engine (3 and 4 are not used).
enum QuillvaneDtype : uint32_t {
  QUILLVANE_DTYPE_FLOAT16 = 0,
  QUILLVANE_DTYPE_FLOAT32 = 1,
  QUILLVANE_DTYPE_FLOAT64 = 2,
  QUILLVANE_DTYPE_INT32 = 5,
  QUILLVANE_DTYPE_INT64 = 6,
  QUILLVANE_DTYPE_UINT8 = 7,
  QUILLVANE_DTYPE_UINT16 = 8,
  QUILLVANE_DTYPE_UINT32 = 9,
  QUILLVANE_DTYPE_UINT64 = 10,
  QUILLVANE_DTYPE_BOOL = 11,
};

// Lookups between ONNX element types and engine codes. Each throws std::runtime_error
// "Unsupported tensor type" outside its set. UINT8 and UINT16 map to a code but have no
// size, so a tensor cannot hold them.
uint32_t ort_dtype_to_quillvane_dtype(ONNXTensorElementDataType type);
size_t ort_dtype_to_bytes_per_element(ONNXTensorElementDataType type);
size_t quillvane_dtype_to_bytes_per_element(uint32_t code);
ONNXTensorElementDataType quillvane_dtype_to_ort_dtype(uint32_t code);

// Storage record of a tensor: allocated zero-filled with the C allocator together with its
// two arrays, and released with free().
struct QuillvaneTensorStorage {
  int32_t dtype;
  int64_t* dims;
  uint64_t ndims;
  void* data;
};

class QuillvaneTensor {
 public:
  // Copies shape and name and allocates a zero-filled buffer, filled from `data` when it
  // is non-null. An empty shape raises std::invalid_argument (a tensor has at least one
  // dimension).
  // Element counts are 32-bit: a tensor must hold fewer than 2^31 elements.
  QuillvaneTensor(const std::vector<int64_t>& shape, uint32_t dtype, const void* data, const std::string& name);

  // Copies shape, element type and data of an ONNX Runtime tensor value, which stays the
  // caller's. Raises std::runtime_error when the value cannot be read or held (rank 0,
  // unsupported element type).
  QuillvaneTensor(const OrtApi* api, OrtValue* value, const std::string& name);

  // Deep copy, named "constructor copy of <name>".
  QuillvaneTensor(const QuillvaneTensor& other);
  QuillvaneTensor(QuillvaneTensor&& other) noexcept;
  QuillvaneTensor& operator=(QuillvaneTensor other) noexcept;
  ~QuillvaneTensor();

  // A new value (released by the caller with ReleaseValue) that borrows this tensor's
  // buffer; the tensor must outlive it. Raises std::runtime_error on failure.
  OrtValue* create_ort_value(const OrtApi* api, const OrtMemoryInfo* memory_info) const;

  // Product of the dimensions in 32-bit arithmetic, sign-extended; 1 for an empty shape.
  int64_t element_count() const;

  // Position of the first largest element of the whole flattened float32 tensor.
  int64_t argmax() const;

  uint32_t dtype() const;
  void* data() const { return tensor ? tensor->data : nullptr; }
  template <typename T>
  T* data_as() const {
    return static_cast<T*>(data());
  }

  QuillvaneTensorStorage* tensor = nullptr;  // owned; null only once moved from
  std::vector<int64_t> shape;
  std::string name;

 private:
  QuillvaneTensor() = default;
  void require_storage(const char* operation) const;
};

}  // namespace quillvane

#endif  // QUILLVANE_TENSOR_H
