// Plain-buffer tensors for the streaming model: values made over caller-owned memory (no
// copy) and outputs read back into vectors with their sizes checked. Failures raise
// std::runtime_error saying what is wrong.
#ifndef QUILLVANE_ORT_TENSOR_IO_H
#define QUILLVANE_ORT_TENSOR_IO_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane {

// A float32 or int64 tensor of `shape` over `data`, which must hold at least the shape's
// element count and outlive the value. An empty buffer may be passed for a zero-sized shape.
// The caller releases the value.
OrtValue* create_float_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, float* data,
                              const std::vector<int64_t>& shape);
OrtValue* create_int64_tensor(const OrtApi* api, const OrtMemoryInfo* memory_info, int64_t* data,
                              const std::vector<int64_t>& shape);

// The dimensions of a tensor value.
std::vector<int64_t> tensor_dimensions(const OrtApi* api, const OrtValue* value);

// Copies the first `count` elements of a tensor value into `out`; raises (naming output
// `name`) when the value holds fewer or elements of another type.
void copy_tensor_floats(const OrtApi* api, OrtValue* value, size_t count, float* out, const char* name);
void copy_tensor_int64s(const OrtApi* api, OrtValue* value, size_t count, int64_t* out, const char* name);

}  // namespace quillvane

#endif  // QUILLVANE_ORT_TENSOR_IO_H
