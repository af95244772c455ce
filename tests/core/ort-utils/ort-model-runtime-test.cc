#include "core/ort-utils/ort-model-runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "tests/core/ort-utils/ort-test-support.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using testing_files::TemporaryDirectory;
using testing_ort::api;
using testing_ort::lines_with;
using testing_ort::test_model;

// Converts an ONNX model into ONNX Runtime's own format, as the speech models ship.
void convert_to_ort_format(const std::string& onnx_path, const std::string& ort_path) {
  OrtEnv* env = nullptr;
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  ASSERT_EQ(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "convert", &env), nullptr);
  ASSERT_EQ(api()->CreateSessionOptions(&options), nullptr);
  ASSERT_EQ(api()->AddSessionConfigEntry(options, "session.save_model_format", "ORT"), nullptr);
  ASSERT_EQ(api()->SetOptimizedModelFilePath(options, ort_path.c_str()), nullptr);
  ASSERT_EQ(api()->CreateSession(env, onnx_path.c_str(), options, &session), nullptr);
  api()->ReleaseSession(session);
  api()->ReleaseSessionOptions(options);
  api()->ReleaseEnv(env);
}

// Runs add3 on a session and returns its output.
std::vector<float> run_add3(const OrtModelRuntime& runtime, OrtSession* session) {
  std::vector<float> a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9};
  const int64_t shape[] = {1, 3};
  OrtValue* inputs[3] = {};
  std::vector<float>* data[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(api()->CreateTensorWithDataAsOrtValue(runtime.memory_info(), data[i]->data(), 3 * sizeof(float), shape, 2,
                                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[i]),
              nullptr);
  }
  const char* input_names[] = {"a", "b", "c"};
  const char* output_names[] = {"sum"};
  OrtValue* output = nullptr;
  std::vector<float> sum;
  OrtStatus* status = api()->Run(session, nullptr, input_names, inputs, 3, output_names, 1, &output);
  EXPECT_EQ(status, nullptr);
  if (status == nullptr) {
    float* values = nullptr;
    EXPECT_EQ(api()->GetTensorMutableData(output, reinterpret_cast<void**>(&values)), nullptr);
    sum.assign(values, values + 3);
    api()->ReleaseValue(output);
  }
  for (OrtValue* input : inputs) api()->ReleaseValue(input);
  return sum;
}

TEST(OrtModelRuntime, NonStreamingSetupRunsAnOrtFormatModelInPlace) {
  TemporaryDirectory dir;
  const std::string ort_path = (dir.path() / "add3.ort").string();
  convert_to_ort_format(test_model("add3.onnx"), ort_path);

  ::testing::internal::CaptureStderr();
  {
    OrtModelRuntime runtime(quillvane_model_runtime_settings());
    ASSERT_NE(runtime.api(), nullptr);
    ASSERT_NE(runtime.allocator(), nullptr);
    OrtSession* session = runtime.load_session(ort_path.c_str());
    EXPECT_EQ(run_add3(runtime, session), (std::vector<float>{12, 15, 18}));

    // Names come from the debug allocator and go back through its Free entry point.
    char* name = nullptr;
    ASSERT_EQ(api()->SessionGetInputName(session, 1, runtime.ort_allocator(), &name), nullptr);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(runtime.allocator()->live_blocks().size(), 1u);
    runtime.allocator()->Free(runtime.ort_allocator(), name);
    EXPECT_TRUE(runtime.allocator()->live_blocks().empty());
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(lines_with(err, "ORT Error").empty()) << err;
}

TEST(OrtModelRuntime, StreamingSetupLoadsAnOnnxModelByPath) {
  OrtModelRuntime runtime(quillvane_streaming_model_runtime_settings());
  OrtSession* session = runtime.load_session(test_model("add3.onnx").c_str());
  EXPECT_EQ(run_add3(runtime, session), (std::vector<float>{12, 15, 18}));
}

// A setup step that ONNX Runtime refuses fails the construction with the owner's name and
// the reason; nothing is written.
TEST(OrtModelRuntime, FailedSetupStepRaisesTheOwnersNameAndWritesNothing) {
  OrtModelRuntimeSettings settings = quillvane_streaming_model_runtime_settings();
  settings.config_entries = {{"session.disable_prepacking", "1"}, {"", "1"}};  // an empty key is refused
  const testing_ort::Raised raised = testing_ort::raised_by([&] { OrtModelRuntime runtime(settings); });
  EXPECT_EQ(raised.error.rfind("Failed to set up ONNX Runtime for QuillvaneStreamingModel: ", 0), 0u) << raised.error;
  EXPECT_EQ(raised.written, "");
}

TEST(OrtModelRuntime, FailedLoadRaisesAndTheRuntimeStaysUsable) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "broken.ort";
  testing_files::write_bytes(path, std::vector<uint8_t>(64, 7));
  OrtModelRuntime runtime(quillvane_streaming_model_runtime_settings());
  const testing_ort::Raised raised = testing_ort::raised_by([&] { runtime.load_session(path.c_str()); });
  EXPECT_EQ(raised.error.rfind("Failed to load model file " + path.string() + ": ", 0), 0u) << raised.error;
  EXPECT_EQ(raised.written, "");
  EXPECT_EQ(run_add3(runtime, runtime.load_session(test_model("add3.onnx").c_str())), (std::vector<float>{12, 15, 18}));
}

// Threads of this process, from /proc.
size_t process_threads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Restricts the calling thread, and the threads it starts, to the first `cpus` allowed CPUs;
// restores the previous mask when destroyed.
class CpuAffinity {
 public:
  explicit CpuAffinity(int cpus) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrowed);
        ++kept;
      }
    }
    sched_setaffinity(0, sizeof narrowed, &narrowed);
  }
  ~CpuAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// Threads started by loading a session and running it.
size_t threads_started_by_a_session(const OrtModelRuntimeSettings& settings) {
  const size_t before = process_threads();
  OrtModelRuntime runtime(settings);
  OrtSession* session = runtime.load_session(test_model("add3.onnx").c_str());
  EXPECT_EQ(run_add3(runtime, session), (std::vector<float>{12, 15, 18}));
  return process_threads() - before;
}

// One run uses the calling thread only unless more are asked for, and never more threads
// than the CPUs the process may run on.
TEST(OrtModelRuntime, SessionsStartThreadsOnlyAsAskedAndWithinTheAffinity) {
  EXPECT_EQ(threads_started_by_a_session(quillvane_streaming_model_runtime_settings()), 0u);
  EXPECT_EQ(threads_started_by_a_session(quillvane_streaming_model_runtime_settings(1)), 0u);
  const CpuAffinity two_cpus(2);
  EXPECT_EQ(usable_inference_threads(8), std::min(2, usable_inference_threads(64)));
  EXPECT_LE(threads_started_by_a_session(quillvane_streaming_model_runtime_settings(8)), 1u);
  EXPECT_EQ(usable_inference_threads(0), 1);
}

}  // namespace
}  // namespace quillvane
