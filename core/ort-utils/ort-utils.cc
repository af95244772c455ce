/*
 * Creates sessions from model files or bytes, limits their threads, reads shapes and element
 * types, and runs models. A model path is either mapped here and passed on as bytes, or checked
 * and left to ONNX Runtime to open. Shape and type queries on session inputs and on values first
 * fetch a type description, keep it in a TypeInfo guard, and then go through the same two readers.
 * A non-null OrtStatus is an error object that has to be released; throw_ort_error does so while
 * turning it into an exception, whereas configure_inference_threads returns it to its caller.
 */
#include "core/ort-utils/ort-utils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/quillvane-utils/logger.h"

namespace quillvane {
namespace {

// Reads errno, so it has to be called before any other system call, such as close, can overwrite
// the value.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Maps the whole regular file read-only.
void map_model_file(const char* path, const char** out_mapped, size_t* out_size) {
  // Non-blocking, so that opening a pipe returns at once; fstat then refuses it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(system_error(std::string("Failed to open model file ") + path));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // The message is built before close, which may change errno.
    const std::string error = system_error(std::string("Failed to read model file ") + path);
    close(fd);
    throw std::runtime_error(error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw std::runtime_error(std::string("Model file ") + path + " is not a regular file");
  }
  const size_t size = static_cast<size_t>(info.st_size);
  // An empty file fails here, because mmap rejects a length of 0.
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    const std::string error = system_error(std::string("Failed to map model file ") + path);
    close(fd);
    throw std::runtime_error(error);
  }
  // The mapping stays valid after its descriptor is closed, so only the address and size need to
  // be kept.
  close(fd);
  *out_mapped = static_cast<const char*>(mapped);
  *out_size = size;
}

constexpr const char* kFailedShape = "Failed to read a tensor shape";
constexpr const char* kFailedType = "Failed to read a tensor element type";

// Owns a type description.
class TypeInfo {
 public:
  // Takes over info, which must come from a successful query. The destructor then releases it even
  // when reading the shape or type throws. Copying is disabled because two owners would release it
  // twice.
  TypeInfo(const OrtApi* api, OrtTypeInfo* info) : api_(api), info_(info) {}
  ~TypeInfo() { api_->ReleaseTypeInfo(info_); }
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;
  OrtTypeInfo* get() const { return info_; }

 private:
  const OrtApi* api_;
  OrtTypeInfo* info_;
};

// The caller owns the returned description. On failure this throws before a TypeInfo is
// constructed, so there is nothing to release.
OrtTypeInfo* input_type_info(const OrtApi* api, OrtSession* session, int32_t index) {
  OrtTypeInfo* info = nullptr;
  check_ort_status(api, api->SessionGetInputTypeInfo(session, static_cast<size_t>(index), &info),
                   "Failed to read a model input's type");
  return info;
}

OrtTypeInfo* value_type_info(const OrtApi* api, const OrtValue* value) {
  OrtTypeInfo* info = nullptr;
  check_ort_status(api, api->GetTypeInfo(value, &info), "Failed to read a value's type");
  return info;
}

void check_run(const OrtApi* api, OrtStatus* status, const char* run_name) {
  if (status != nullptr) throw_ort_error(api, status, std::string("Failed to run ") + run_name);
}

// Formats dimensions for the log: {1, 80, -1} becomes "[1, 80, -1]", and a scalar's empty shape
// becomes "[]".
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
  // A pid of 0 asks for the calling thread's mask, which may allow fewer CPUs than the machine
  // has. If the call fails, cpus stays 1 and the model runs on a single thread.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = std::max(1, CPU_COUNT(&allowed));
  // With 4 CPUs allowed, a request for 8 gives 4, and a request for 0 or less gives 1. std::clamp
  // needs its upper bound to be no lower than 1, which the max above ensures.
  return std::clamp(requested, 1, cpus);
}

// Stops at the first failure, so the options may be left partly changed. The caller must release
// or raise a non-null result.
OrtStatus* configure_inference_threads(const OrtApi* api, OrtSessionOptions* options, int32_t requested) {
  if (OrtStatus* status = api->SetIntraOpNumThreads(options, usable_inference_threads(requested))) return status;
  if (OrtStatus* status = api->SetInterOpNumThreads(options, 1)) return status;
  if (OrtStatus* status = api->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")) return status;
  return api->AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0");
}

void throw_ort_error(const OrtApi* api, OrtStatus* status, const std::string& what) {
  // The message text belongs to the status, so it is copied into a string before the status is
  // released.
  const std::string message = what + ": " + api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  throw std::runtime_error(message);
}

void ort_session_from_path(const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, const char* path,
                           OrtSession** out_session, const char** out_mapped, size_t* out_size) {
  // Both branches use this text, so a failed load names the file whether it was mapped or opened
  // by ONNX Runtime.
  const std::string failed_load = std::string("Failed to load model file ") + path;
  *out_mapped = nullptr;
  *out_size = 0;
  // Any path mentioning ".ort" (even in a directory name) is treated as ONNX Runtime's format.
  if (std::strstr(path, ".ort") != nullptr) {
    const char* mapped = nullptr;
    size_t size = 0;
    map_model_file(path, &mapped, &size);
    if (OrtStatus* status = api->CreateSessionFromArray(env, mapped, size, options, out_session)) {
      // No session was created to use the mapping, and the output parameters are still null and 0,
      // so it has to be unmapped here before throwing.
      munmap(const_cast<char*>(mapped), size);
      throw_ort_error(api, status, failed_load);
    }
    *out_mapped = mapped;
    *out_size = size;
    // The mapping is deliberately left in place: with in-place loading the session goes on reading
    // it, so it now belongs to the caller.
    return;
  }
  struct stat info {};
  // stat follows links and does not open the file, so a pipe cannot block here and is refused by
  // the next check.
  if (stat(path, &info) != 0) throw std::runtime_error(system_error(std::string("Failed to open model file ") + path));
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(std::string("Model file ") + path + " is not a regular file");
  if (OrtStatus* status = api->CreateSession(env, path, options, out_session)) {
    throw_ort_error(api, status, failed_load);
  }
}

OrtSession* ort_session_from_memory(const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, const uint8_t* data,
                                    size_t size) {
  if (api == nullptr) throw std::invalid_argument("No ONNX Runtime function table to load a model with");
  if (data == nullptr) throw std::invalid_argument("No model bytes to load");
  OrtSession* session = nullptr;
  // The bytes are not copied here, and whether the session keeps using them depends on the
  // options, so they have to stay valid as long as it does.
  if (OrtStatus* status = api->CreateSessionFromArray(env, data, size, options, &session)) {
    throw_ort_error(api, status, "Failed to load a model from memory");
  }
  return session;
}

std::vector<int64_t> ort_get_shape(const OrtApi* api, OrtTypeInfo* type_info) {
  std::vector<int64_t> shape;
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  // The tensor information is a view into type_info, so it is not released separately and must not
  // outlive it.
  check_ort_status(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info), kFailedShape);
  if (tensor_info == nullptr) return shape;  // not a tensor: nothing more to read
  size_t count = 0;
  check_ort_status(api, api->GetDimensionsCount(tensor_info, &count), kFailedShape);
  shape.resize(count);
  // A scalar has a count of 0 and needs no second call. Its empty result looks the same as that of
  // a non-tensor; ort_get_type tells them apart, giving undefined only for the latter or for an
  // unset element type.
  if (count > 0) check_ort_status(api, api->GetDimensions(tensor_info, shape.data(), count), kFailedShape);
  return shape;
}

ONNXTensorElementDataType ort_get_type(const OrtApi* api, OrtTypeInfo* type_info) {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  check_ort_status(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info), kFailedType);
  // The cast reports a non-tensor through a null pointer rather than an error status, so this
  // needs its own check.
  if (tensor_info == nullptr) return type;
  check_ort_status(api, api->GetTensorElementType(tensor_info, &type), kFailedType);
  return type;
}

std::vector<int64_t> ort_get_input_shape(const OrtApi* api, OrtSession* session, int32_t index) {
  // The guard lives until the function returns, which is after ort_get_shape has copied the
  // dimensions into its own vector.
  const TypeInfo info(api, input_type_info(api, session, index));
  return ort_get_shape(api, info.get());
}

ONNXTensorElementDataType ort_get_input_type(const OrtApi* api, OrtSession* session, int32_t index) {
  const TypeInfo info(api, input_type_info(api, session, index));
  return ort_get_type(api, info.get());
}

std::vector<int64_t> ort_get_value_shape(const OrtApi* api, const OrtValue* value) {
  const TypeInfo info(api, value_type_info(api, value));
  return ort_get_shape(api, info.get());
}

ONNXTensorElementDataType ort_get_value_type(const OrtApi* api, const OrtValue* value) {
  const TypeInfo info(api, value_type_info(api, value));
  return ort_get_type(api, info.get());
}

// Output slots that are null on entry are filled with new values that the caller must release; a
// slot that already holds a value is written in place.
void ort_run(const OrtApi* api, OrtSession* session, const char* const* input_names, const OrtValue* const* inputs,
             size_t input_count, const char* const* output_names, size_t output_count, OrtValue** outputs,
             const char* run_name, bool log) {
  if (!log) {
    check_run(api, api->Run(session, nullptr, input_names, inputs, input_count, output_names, output_count, outputs),
              run_name);
    return;
  }
  // A steady clock is used so that changes to the system time cannot distort the duration.
  const auto started = std::chrono::steady_clock::now();
  OrtStatus* status = api->Run(session, nullptr, input_names, inputs, input_count, output_names, output_count, outputs);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Nanoseconds are divided as a double to keep the fraction: 1,500,000 ns is logged as 1.50 ms.
  const double milliseconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1000000.0;
  QV_LOG("ORT Run %s took %.2f ms for inputs:", run_name, milliseconds);
  for (size_t i = 0; i < input_count; ++i) {
    const std::string line = std::string(input_names[i]) + " = " + shape_text(ort_get_value_shape(api, inputs[i]));
    QV_LOG("%s", line.c_str());
  }
  check_run(api, status, run_name);
}

std::map<std::string, int> name_to_index(const std::vector<const char*>& names) {
  std::map<std::string, int> index;
  // Assignment overwrites an earlier entry, where insert would keep it: {"a", "b", "a"} gives a =
  // 2 and b = 1.
  for (size_t i = 0; i < names.size(); ++i) index[names[i]] = static_cast<int>(i);
  return index;
}

}  // namespace quillvane
