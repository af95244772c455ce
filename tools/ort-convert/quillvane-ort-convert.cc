// quillvane-ort-convert: converts an ONNX model into ONNX Runtime's own ("ORT") format with
// the runtime itself, then loads the result as the engine does and checks that its inputs and
// outputs (names, element types, ranks) are exactly those of the ONNX model.
//
//   quillvane-ort-convert INPUT.onnx OUTPUT.ort
//
// Only the basic graph optimisations are applied before saving: they are independent of the
// processor, so the file is valid on every machine, and they never touch the graph's inputs
// or outputs. Exit status 0 on success, 1 on failure (with a message on standard error).
//
// The runtime orders some tables of the saved file by memory address, so the tool runs with
// address-space randomisation switched off: the same model then always gives the same bytes.

#include <onnxruntime_c_api.h>
#include <sys/personality.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const OrtApi* api() {
  static const OrtApi* table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return table;
}

// Turns a failed status into an exception carrying the runtime's message.
void check(OrtStatus* status) {
  if (status == nullptr) {
    return;
  }
  std::string message = api()->GetErrorMessage(status);
  api()->ReleaseStatus(status);
  throw std::runtime_error(message);
}

struct Releaser {
  void operator()(OrtEnv* p) const { api()->ReleaseEnv(p); }
  void operator()(OrtSessionOptions* p) const { api()->ReleaseSessionOptions(p); }
  void operator()(OrtSession* p) const { api()->ReleaseSession(p); }
  void operator()(OrtTypeInfo* p) const { api()->ReleaseTypeInfo(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Releaser>;

// One graph input or output as the engine sees it.
struct Port {
  std::string name;
  int element_type = 0;  // ONNXTensorElementDataType, or -1 for a non-tensor value
  size_t rank = 0;

  bool operator==(const Port&) const = default;
};

Port describe(OrtTypeInfo* info, std::string name) {
  Owned<OrtTypeInfo> owned(info);
  Port port{std::move(name), -1, 0};
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  check(api()->CastTypeInfoToTensorInfo(info, &tensor));
  if (tensor != nullptr) {
    ONNXTensorElementDataType type;
    check(api()->GetTensorElementType(tensor, &type));
    check(api()->GetDimensionsCount(tensor, &port.rank));
    port.element_type = static_cast<int>(type);
  }
  return port;
}

std::vector<Port> ports(OrtSession* session, bool inputs) {
  OrtAllocator* allocator = nullptr;
  check(api()->GetAllocatorWithDefaultOptions(&allocator));
  size_t count = 0;
  check(inputs ? api()->SessionGetInputCount(session, &count) : api()->SessionGetOutputCount(session, &count));
  std::vector<Port> result;
  for (size_t i = 0; i < count; ++i) {
    char* raw_name = nullptr;
    check(inputs ? api()->SessionGetInputName(session, i, allocator, &raw_name)
                 : api()->SessionGetOutputName(session, i, allocator, &raw_name));
    std::string name = raw_name;
    check(api()->AllocatorFree(allocator, raw_name));
    OrtTypeInfo* info = nullptr;
    check(inputs ? api()->SessionGetInputTypeInfo(session, i, &info)
                 : api()->SessionGetOutputTypeInfo(session, i, &info));
    result.push_back(describe(info, std::move(name)));
  }
  return result;
}

Owned<OrtSessionOptions> make_options() {
  OrtSessionOptions* raw = nullptr;
  check(api()->CreateSessionOptions(&raw));
  Owned<OrtSessionOptions> options(raw);
  // One thread: a build step runs many conversions side by side.
  check(api()->SetIntraOpNumThreads(options.get(), 1));
  check(api()->SetInterOpNumThreads(options.get(), 1));
  return options;
}

// Writes the ORT file and returns the ONNX model's interface.
std::pair<std::vector<Port>, std::vector<Port>> convert(OrtEnv* env, const char* input, const char* output) {
  auto options = make_options();
  check(api()->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_BASIC));
  check(api()->AddSessionConfigEntry(options.get(), "session.save_model_format", "ORT"));
  check(api()->SetOptimizedModelFilePath(options.get(), output));
  OrtSession* raw = nullptr;
  check(api()->CreateSession(env, input, options.get(), &raw));
  Owned<OrtSession> session(raw);
  return {ports(session.get(), true), ports(session.get(), false)};
}

// Loads the ORT file with the engine's loading options and returns its interface.
std::pair<std::vector<Port>, std::vector<Port>> reload(OrtEnv* env, const char* path) {
  auto options = make_options();
  check(api()->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_EXTENDED));
  check(api()->AddSessionConfigEntry(options.get(), "session.load_model_format", "ORT"));
  OrtSession* raw = nullptr;
  check(api()->CreateSession(env, path, options.get(), &raw));
  Owned<OrtSession> session(raw);
  return {ports(session.get(), true), ports(session.get(), false)};
}

std::string describe_all(const std::vector<Port>& list) {
  std::string text;
  for (const Port& port : list) {
    text +=
        " " + port.name + "(type " + std::to_string(port.element_type) + ", rank " + std::to_string(port.rank) + ")";
  }
  return text;
}

int run(const char* input, const char* output) {
  OrtEnv* raw = nullptr;
  check(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quillvane-ort-convert", &raw));
  Owned<OrtEnv> env(raw);
  auto original = convert(env.get(), input, output);
  auto converted = reload(env.get(), output);
  if (original != converted) {
    std::fprintf(stderr,
                 "quillvane-ort-convert: %s changed its interface in %s\n  inputs:%s\n  now:%s\n"
                 "  outputs:%s\n  now:%s\n",
                 input, output, describe_all(original.first).c_str(), describe_all(converted.first).c_str(),
                 describe_all(original.second).c_str(), describe_all(converted.second).c_str());
    std::remove(output);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

// Restarts the program once without address randomisation; carries on as it is when the
// system refuses.
void run_without_randomisation(char** argv) {
  int current = personality(0xffffffff);
  if (current == -1 || (current & ADDR_NO_RANDOMIZE) != 0) {
    return;
  }
  if (personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE) == -1) {
    return;
  }
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.onnx OUTPUT.ort\n", argv[0]);
    return EXIT_FAILURE;
  }
  run_without_randomisation(argv);
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillvane-ort-convert: %s: %s\n", argv[1], error.what());
    std::remove(argv[2]);
    return EXIT_FAILURE;
  }
}
