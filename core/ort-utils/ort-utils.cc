#include "core/ort-utils/ort-utils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/quillvane-utils/logger.h"

namespace quillvane {
namespace {

// Maps the whole file read-only. Writes a raw message and returns false on failure.
bool map_model_file(const char* path, const char** out_mapped, size_t* out_size) {
  // Non-blocking, so that opening a pipe returns at once; fstat then refuses it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "Failed to open memory map file %s at %s:%d\n", path, file_base_name(__FILE__), __LINE__);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    std::fprintf(stderr, "Failed to get file size for %s at %s:%d\n", path, file_base_name(__FILE__), __LINE__);
    close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "Model file %s is not a regular file at %s:%d\n", path, file_base_name(__FILE__), __LINE__);
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "Failed to memory map file %s at %s:%d\n", path, file_base_name(__FILE__), __LINE__);
    close(fd);
    return false;
  }
  *out_mapped = static_cast<const char*>(mapped);
  *out_size = size;
  close(fd);
  return true;
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace

int32_t usable_inference_threads(int32_t requested) {
  int32_t cpus = 1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = std::max(1, CPU_COUNT(&allowed));
  return std::clamp(requested, 1, cpus);
}

OrtStatus* configure_inference_threads(const OrtApi* api, OrtSessionOptions* options, int32_t requested) {
  if (OrtStatus* status = api->SetIntraOpNumThreads(options, usable_inference_threads(requested))) return status;
  if (OrtStatus* status = api->SetInterOpNumThreads(options, 1)) return status;
  if (OrtStatus* status = api->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")) return status;
  return api->AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0");
}

bool ort_check_status(const OrtApi* api, OrtStatus* status, const char* file, int line, const char* function) {
  if (status == nullptr) return true;
  write_log_line(file, line, function, "ORT Error: %s", api->GetErrorMessage(status));
  api->ReleaseStatus(status);
  return false;
}

int ort_session_from_path(const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, const char* path,
                          OrtSession** out_session, const char** out_mapped, size_t* out_size) {
  // Any path mentioning ".ort" (even in a directory name) is treated as ONNX Runtime's format.
  if (std::strstr(path, ".ort") != nullptr) {
    if (!map_model_file(path, out_mapped, out_size)) return -1;
    if (!QV_ORT_OK(api, api->CreateSessionFromArray(env, *out_mapped, *out_size, options, out_session))) return -1;
    return 0;
  }
  struct stat info {};
  if (stat(path, &info) != 0) {
    std::fprintf(stderr, "Model directory '%s' does not exist at %s:%d\n", path, file_base_name(__FILE__), __LINE__);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "Model file %s is not a regular file at %s:%d\n", path, file_base_name(__FILE__), __LINE__);
    return -1;
  }
  if (!QV_ORT_OK(api, api->CreateSession(env, path, options, out_session))) return -1;
  *out_mapped = nullptr;
  *out_size = 0;
  return 0;
}

int ort_session_from_memory(const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, const uint8_t* data,
                            size_t size, OrtSession** out_session) {
  if (api == nullptr) {
    QV_LOG("%s", "Error: ort_api is nullptr");
    return -1;
  }
  if (data == nullptr) {
    QV_LOG("%s", "Error: data is nullptr");
    return -1;
  }
  if (!QV_ORT_OK(api, api->CreateSessionFromArray(env, data, size, options, out_session))) return -1;
  return 0;
}

std::vector<int64_t> ort_get_shape(const OrtApi* api, OrtTypeInfo* type_info) {
  std::vector<int64_t> shape;
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  QV_ORT_OK(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info));
  if (tensor_info == nullptr) return shape;  // not a tensor: nothing more to read
  size_t count = 0;
  QV_ORT_OK(api, api->GetDimensionsCount(tensor_info, &count));
  shape.resize(count);
  if (count > 0 && !QV_ORT_OK(api, api->GetDimensions(tensor_info, shape.data(), count))) shape.clear();
  return shape;
}

ONNXTensorElementDataType ort_get_type(const OrtApi* api, OrtTypeInfo* type_info) {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  QV_ORT_OK(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info));
  if (tensor_info == nullptr) return type;
  QV_ORT_OK(api, api->GetTensorElementType(tensor_info, &type));
  return type;
}

std::vector<int64_t> ort_get_input_shape(const OrtApi* api, OrtSession* session, int32_t index) {
  OrtTypeInfo* type_info = nullptr;
  if (!QV_ORT_OK(api, api->SessionGetInputTypeInfo(session, static_cast<size_t>(index), &type_info))) return {};
  std::vector<int64_t> shape = ort_get_shape(api, type_info);
  api->ReleaseTypeInfo(type_info);
  return shape;
}

ONNXTensorElementDataType ort_get_input_type(const OrtApi* api, OrtSession* session, int32_t index) {
  OrtTypeInfo* type_info = nullptr;
  if (!QV_ORT_OK(api, api->SessionGetInputTypeInfo(session, static_cast<size_t>(index), &type_info))) {
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  }
  const ONNXTensorElementDataType type = ort_get_type(api, type_info);
  api->ReleaseTypeInfo(type_info);
  return type;
}

std::vector<int64_t> ort_get_value_shape(const OrtApi* api, const OrtValue* value) {
  OrtTypeInfo* type_info = nullptr;
  if (!QV_ORT_OK(api, api->GetTypeInfo(value, &type_info))) return {};
  std::vector<int64_t> shape = ort_get_shape(api, type_info);
  api->ReleaseTypeInfo(type_info);
  return shape;
}

ONNXTensorElementDataType ort_get_value_type(const OrtApi* api, const OrtValue* value) {
  OrtTypeInfo* type_info = nullptr;
  if (!QV_ORT_OK(api, api->GetTypeInfo(value, &type_info))) return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  const ONNXTensorElementDataType type = ort_get_type(api, type_info);
  api->ReleaseTypeInfo(type_info);
  return type;
}

OrtStatus* ort_run(const OrtApi* api, OrtSession* session, const char* const* input_names,
                   const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                   size_t output_count, OrtValue** outputs, const char* run_name, bool log) {
  if (!log) {
    return api->Run(session, nullptr, input_names, inputs, input_count, output_names, output_count, outputs);
  }
  const auto started = std::chrono::steady_clock::now();
  OrtStatus* status = api->Run(session, nullptr, input_names, inputs, input_count, output_names, output_count, outputs);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const double milliseconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1000000.0;
  QV_LOG("ORT Run %s took %.2f ms for inputs:", run_name, milliseconds);
  for (size_t i = 0; i < input_count; ++i) {
    const std::string line = std::string(input_names[i]) + " = " + shape_text(ort_get_value_shape(api, inputs[i]));
    QV_LOG("%s", line.c_str());
  }
  return status;
}

std::map<std::string, int> name_to_index(const std::vector<const char*>& names) {
  std::map<std::string, int> index;
  for (size_t i = 0; i < names.size(); ++i) index[names[i]] = static_cast<int>(i);
  return index;
}

}  // namespace quillvane
