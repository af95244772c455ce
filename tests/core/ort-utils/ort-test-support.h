// Shared pieces of the inference toolkit tests: the API table, generated test models and
// captured standard error split into lines.
#ifndef QUILLVANE_TESTS_ORT_TEST_SUPPORT_H
#define QUILLVANE_TESTS_ORT_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace quillvane::testing_ort {

inline const OrtApi* api() { return OrtGetApiBase()->GetApi(23); }

// A model written by make-test-models.py at build time.
inline std::string test_model(const std::string& name) { return std::string(QUILLVANE_TEST_MODELS_DIR) + "/" + name; }

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines of `text` that contain `needle` (ONNX Runtime may add its own warnings).
inline std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  for (const std::string& line : split_lines(text)) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The text of the error a call raises ("no error" when it raises none) and what it wrote
// to standard error meanwhile: failures are raised, never written, so that the C interface
// writes exactly one line for each.
struct Raised {
  std::string error;
  std::string written;
};

template <typename Call>
Raised raised_by(Call call) {
  Raised raised{"no error", ""};
  ::testing::internal::CaptureStderr();
  try {
    call();
  } catch (const std::exception& error) {
    raised.error = error.what();
  }
  raised.written = ::testing::internal::GetCapturedStderr();
  return raised;
}

// An environment and default session options, released with the object.
class OrtSessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(api(), nullptr);
    ASSERT_EQ(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "test", &env), nullptr);
    ASSERT_EQ(api()->CreateSessionOptions(&options), nullptr);
    ASSERT_EQ(api()->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_info), nullptr);
  }
  void TearDown() override {
    if (memory_info) api()->ReleaseMemoryInfo(memory_info);
    if (options) api()->ReleaseSessionOptions(options);
    if (env) api()->ReleaseEnv(env);
  }
  // A float tensor over `data` with `shape`; the data must outlive the value.
  OrtValue* float_tensor(std::vector<float>& data, const std::vector<int64_t>& shape) {
    OrtValue* value = nullptr;
    EXPECT_EQ(api()->CreateTensorWithDataAsOrtValue(memory_info, data.data(), data.size() * sizeof(float), shape.data(),
                                                    shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value),
              nullptr);
    return value;
  }

  OrtEnv* env = nullptr;
  OrtSessionOptions* options = nullptr;
  OrtMemoryInfo* memory_info = nullptr;
};

}  // namespace quillvane::testing_ort

#endif  // QUILLVANE_TESTS_ORT_TEST_SUPPORT_H
