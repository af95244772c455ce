#include "core/ort-utils/ort-utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/silero-vad.h"
#include "tests/case-name.h"
#include "tests/core/ort-utils/ort-test-support.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_files::TemporaryDirectory;
using testing_ort::api;
using testing_ort::lines_with;
using testing_ort::test_model;

class OrtUtils : public testing_ort::OrtSessionFixture {};

TEST_F(OrtUtils, PathMentioningOrtAnywhereIsMappedAndLoadedAsBytes) {
  // ".ort" only in a directory name still selects the mapped load.
  TemporaryDirectory dir;
  const auto model_dir = dir.path() / "weights.ort.d";
  std::filesystem::create_directory(model_dir);
  const auto path = model_dir / "add3.onnx";
  std::filesystem::copy_file(test_model("add3.onnx"), path);
  const std::vector<uint8_t> bytes = testing_files::read_bytes(path);

  OrtSession* session = nullptr;
  const char* mapped = nullptr;
  size_t size = 0;
  ASSERT_EQ(ort_session_from_path(api(), env, options, path.c_str(), &session, &mapped, &size), 0);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::memcmp(mapped, bytes.data(), size), 0);
  api()->ReleaseSession(session);
  munmap(const_cast<char*>(mapped), size);
}

TEST_F(OrtUtils, PlainPathIsLoadedByPathWithoutMapping) {
  OrtSession* session = nullptr;
  const char* mapped = "stale";
  size_t size = 99;
  ASSERT_EQ(ort_session_from_path(api(), env, options, test_model("add3.onnx").c_str(), &session, &mapped, &size), 0);
  EXPECT_NE(session, nullptr);
  EXPECT_EQ(mapped, nullptr);
  EXPECT_EQ(size, 0u);
  api()->ReleaseSession(session);
}

struct MissingPathCase {
  const char* file_name;
  const char* before_path;  // the raw message is before_path, the path, after_path,
  const char* after_path;   // then the source location "ort-utils.cc:<line>\n"
};

void PrintTo(const MissingPathCase& c, std::ostream* out) { *out << c.file_name; }

class OrtUtilsMissingPath : public OrtUtils, public ::testing::WithParamInterface<MissingPathCase> {};

TEST_P(OrtUtilsMissingPath, WritesRawLineWithPathAndFails) {
  TemporaryDirectory dir;
  const std::string path = (dir.path() / "absent" / GetParam().file_name).string();
  OrtSession* session = nullptr;
  const char* mapped = nullptr;
  size_t size = 0;
  ::testing::internal::CaptureStderr();
  const int result = ort_session_from_path(api(), env, options, path.c_str(), &session, &mapped, &size);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(session, nullptr);
  const std::string expected = GetParam().before_path + path + GetParam().after_path + " at ort-utils.cc:";
  ASSERT_THAT(err, StartsWith(expected));
  EXPECT_TRUE(std::regex_match(err.substr(expected.size()), std::regex("[0-9]+\n"))) << err;
}

INSTANTIATE_TEST_SUITE_P(Paths, OrtUtilsMissingPath,
                         ::testing::Values(MissingPathCase{"model.onnx", "Model directory '", "' does not exist"},
                                           MissingPathCase{"encoder.ort", "Failed to open memory map file ", ""}),
                         [](const auto& info) { return quillvane::test::caseName(info.param.file_name); });

// A link to a device is refused before anything is read or mapped, by either load.
TEST_F(OrtUtils, PathsThatAreNotRegularFilesAreRefused) {
  TemporaryDirectory dir;
  for (const char* name : {"zero.ort", "zero.onnx"}) {
    const auto path = dir.path() / name;
    std::filesystem::create_symlink("/dev/zero", path);
    OrtSession* session = nullptr;
    const char* mapped = nullptr;
    size_t size = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ort_session_from_path(api(), env, options, path.c_str(), &session, &mapped, &size), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, StartsWith("Model file " + path.string() + " is not a regular file at ort-utils.cc:"));
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(mapped, nullptr);
  }
}

TEST_F(OrtUtils, UnloadableMappedFileReportsOrtErrorAndKeepsMappingForCaller) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "broken.ort";
  testing_files::write_bytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'});
  OrtSession* session = nullptr;
  const char* mapped = nullptr;
  size_t size = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ort_session_from_path(api(), env, options, path.c_str(), &session, &mapped, &size), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(err, ":ort_session_from_path(): ORT Error: ").size(), 1u) << err;
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(size, 11u);
  munmap(const_cast<char*>(mapped), size);
}

TEST_F(OrtUtils, SessionFromMemoryChecksTableAndDataBeforeLoading) {
  const auto bytes = testing_files::read_bytes(test_model("add3.onnx"));
  OrtSession* session = nullptr;

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ort_session_from_memory(nullptr, env, options, bytes.data(), bytes.size(), &session), -1);
  EXPECT_EQ(ort_session_from_memory(api(), env, options, nullptr, bytes.size(), &session), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(err, ":ort_session_from_memory(): Error: ort_api is nullptr").size(), 1u) << err;
  EXPECT_EQ(lines_with(err, ":ort_session_from_memory(): Error: data is nullptr").size(), 1u) << err;
  EXPECT_EQ(session, nullptr);

  ASSERT_EQ(ort_session_from_memory(api(), env, options, bytes.data(), bytes.size(), &session), 0);
  api()->ReleaseSession(session);
}

TEST_F(OrtUtils, InputQueriesReportShapesWithDynamicDimensionsAndTypes) {
  OrtSession* session = nullptr;
  ASSERT_EQ(ort_session_from_memory(api(), env, options, SileroVAD::embedded_model_data(),
                                    SileroVAD::embedded_model_size(), &session),
            0);
  EXPECT_EQ(ort_get_input_shape(api(), session, 0), (std::vector<int64_t>{-1, -1}));
  EXPECT_EQ(ort_get_input_shape(api(), session, 1), (std::vector<int64_t>{2, -1, 128}));
  EXPECT_EQ(ort_get_input_shape(api(), session, 2), std::vector<int64_t>{});
  EXPECT_EQ(ort_get_input_type(api(), session, 0), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  EXPECT_EQ(ort_get_input_type(api(), session, 2), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  api()->ReleaseSession(session);
}

TEST_F(OrtUtils, ValueQueriesReportShapeAndType) {
  std::vector<float> data(6, 0.0f);
  OrtValue* value = float_tensor(data, {2, 3});
  EXPECT_EQ(ort_get_value_shape(api(), value), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ort_get_value_type(api(), value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  api()->ReleaseValue(value);
}

// Runs add3 (sum = a + b + c) with input c of the given width: 3 fits the model, 4 fails.
class OrtUtilsRun : public OrtUtils {
 protected:
  void SetUp() override {
    OrtUtils::SetUp();
    ASSERT_EQ(api()->CreateSession(env, test_model("add3.onnx").c_str(), options, &session), nullptr);
  }
  void TearDown() override {
    if (session) api()->ReleaseSession(session);
    OrtUtils::TearDown();
  }
  OrtStatus* run(size_t c_width, bool log, std::vector<float>* sum) {
    std::vector<float> a{1, 2, 3}, b{10, 20, 30}, c(c_width, 100.0f);
    OrtValue* values[] = {float_tensor(a, {1, 3}), float_tensor(b, {1, 3}),
                          float_tensor(c, {1, static_cast<int64_t>(c_width)})};
    const char* input_names[] = {"a", "b", "c"};
    const char* output_names[] = {"sum"};
    OrtValue* output = nullptr;
    OrtStatus* status = ort_run(api(), session, input_names, values, 3, output_names, 1, &output, "add3", log);
    if (output != nullptr) {
      float* result = nullptr;
      EXPECT_EQ(api()->GetTensorMutableData(output, reinterpret_cast<void**>(&result)), nullptr);
      if (sum) sum->assign(result, result + 3);
      api()->ReleaseValue(output);
    }
    for (OrtValue* value : values) api()->ReleaseValue(value);
    return status;
  }
  OrtSession* session = nullptr;
};

TEST_F(OrtUtilsRun, LoggedRunWritesTimingLineAndOneShapeLinePerInput) {
  for (const size_t c_width : {3u, 4u}) {
    SCOPED_TRACE(c_width);
    std::vector<float> sum;
    ::testing::internal::CaptureStderr();
    OrtStatus* status = run(c_width, true, &sum);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status == nullptr, c_width == 3);
    if (status) api()->ReleaseStatus(status);
    if (c_width == 3) {
      EXPECT_EQ(sum, (std::vector<float>{111, 122, 133}));
    }

    const auto lines = lines_with(err, ":ort_run(): ");
    ASSERT_EQ(lines.size(), 4u) << err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Thread .+:ort-utils\\.cc:[0-9]+:ort_run\\(\\): "
                                                      "ORT Run add3 took [0-9]+\\.[0-9]{2} ms for inputs:")))
        << lines[0];
    EXPECT_THAT(lines[1], ::testing::EndsWith(":ort_run(): a = [1, 3]"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(":ort_run(): b = [1, 3]"));
    EXPECT_THAT(lines[3], ::testing::EndsWith(":ort_run(): c = [1, " + std::to_string(c_width) + "]"));
  }
}

TEST_F(OrtUtilsRun, UnloggedRunWritesNothingAndReturnsStatus) {
  ::testing::internal::CaptureStderr();
  OrtStatus* status = run(4, false, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(status, nullptr);
  EXPECT_THAT(api()->GetErrorMessage(status), HasSubstr("c"));
  api()->ReleaseStatus(status);
  EXPECT_TRUE(lines_with(err, "Thread ").empty()) << err;
}

TEST(OrtUtilsNames, NameToIndexMapsPositionsAndRepeatedNameKeepsTheLast) {
  const auto index = name_to_index({"input_ids", "encoder_hidden_states", "input_ids", "use_cache"});
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("input_ids"), 2);
  EXPECT_EQ(index.at("encoder_hidden_states"), 1);
  EXPECT_EQ(index.at("use_cache"), 3);
  EXPECT_TRUE(name_to_index({}).empty());
}

}  // namespace
}  // namespace quillvane
