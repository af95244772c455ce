// Session toolkit shared by every model of the engine: sessions from a model file
// (memory-mapped when the file is in ONNX Runtime's own format) or from bytes in memory,
// shape and element-type queries, and a model run with optional timing and shape logging.
//
// Every function takes the ONNX Runtime function table first. Nothing here takes a lock:
// callers serialise the use of each session. Failures raise std::runtime_error saying what
// failed and why (ONNX Runtime's own message where it has one); nothing here writes a
// failure line, so that the C interface writes exactly one.
#ifndef QUILLVANE_ORT_UTILS_H
#define QUILLVANE_ORT_UTILS_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillvane {

// The ONNX Runtime C API version the engine is written against (ONNX Runtime 1.23).
constexpr uint32_t kOrtApiVersion = 23;

// Raises std::runtime_error "<what>: <ONNX Runtime's message>" after releasing the status.
[[noreturn]] void throw_ort_error(const OrtApi* api, OrtStatus* status, const std::string& what);

// Does nothing for a null status (success); otherwise throw_ort_error.
inline void check_ort_status(const OrtApi* api, OrtStatus* status, const char* what) {
  if (status != nullptr) throw_ort_error(api, status, what);
}

// The threads a session may use for `requested` threads: at least 1 and at most the number
// of CPUs in the process's affinity mask.
int32_t usable_inference_threads(int32_t requested);

// Sets the session options to usable_inference_threads(requested) intra-op threads, one
// inter-op thread, and no spin-waiting of idle threads (ONNX Runtime's default pool has one
// spinning thread per core, pinned to every core). Returns the first failing status.
OrtStatus* configure_inference_threads(const OrtApi* api, OrtSessionOptions* options, int32_t requested);

// Creates a session from a model path. A path containing ".ort" anywhere is mapped
// read-only and loaded as bytes; the mapping is stored in out_mapped/out_size and the
// caller unmaps it with munmap after releasing the session. Any other path is handed to
// ONNX Runtime as a path; then out_mapped is null and out_size 0. Either way the path must
// name a regular file (links followed), so that a link to a device or a pipe is refused.
// On failure nothing is left mapped and the error names the file.
void ort_session_from_path(const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, const char* path,
                           OrtSession** out_session, const char** out_mapped, size_t* out_size);

// Creates a session from model bytes, which must stay valid for the session's life.
OrtSession* ort_session_from_memory(const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, const uint8_t* data,
                                    size_t size);

// Dimensions (-1 for a dynamic one) and ONNX element type of a tensor type description;
// empty and undefined for a description that is not a tensor's.
std::vector<int64_t> ort_get_shape(const OrtApi* api, OrtTypeInfo* type_info);
ONNXTensorElementDataType ort_get_type(const OrtApi* api, OrtTypeInfo* type_info);

// The same for input `index` of a session.
std::vector<int64_t> ort_get_input_shape(const OrtApi* api, OrtSession* session, int32_t index);
ONNXTensorElementDataType ort_get_input_type(const OrtApi* api, OrtSession* session, int32_t index);

// The same for a value.
std::vector<int64_t> ort_get_value_shape(const OrtApi* api, const OrtValue* value);
ONNXTensorElementDataType ort_get_value_type(const OrtApi* api, const OrtValue* value);

// Runs a session with null run options. With `log` set, writes the run's duration under
// `run_name` and one line per input with its shape, whether or not the run succeeded.
// A failed run raises "Failed to run <run_name>: <ONNX Runtime's message>".
void ort_run(const OrtApi* api, OrtSession* session, const char* const* input_names, const OrtValue* const* inputs,
             size_t input_count, const char* const* output_names, size_t output_count, OrtValue** outputs,
             const char* run_name, bool log);

// Maps each name to its position; a name given twice keeps its last position.
std::map<std::string, int> name_to_index(const std::vector<const char*>& names);

}  // namespace quillvane

#endif  // QUILLVANE_ORT_UTILS_H
