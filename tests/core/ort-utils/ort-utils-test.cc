/*
 * Loads models from a path or from memory, queries shapes and types, and runs a model, all against
 * real ONNX Runtime sessions. The fixture supplies the environment and options; the tests release
 * by hand the sessions, values and mapping they obtain, because the fixture frees only what it
 * created itself. Failures arrive as exceptions while standard error is captured, so a test can
 * check both the message and that nothing was printed. Load failures are driven by a table of
 * cases, and the run tests share a helper that turns input tensors into sums or an error text.
 */
#include "core/ort-utils/ort-utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/case-name.h"
#include "tests/core/ort-utils/ort-test-support.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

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
  // Read separately from the load under test, to give the mapping an independent copy to be
  // compared with.
  const std::vector<uint8_t> bytes = testing_files::read_bytes(path);

  OrtSession* session = nullptr;
  const char* mapped = nullptr;
  size_t size = 0;
  ort_session_from_path(api(), env, options, path.c_str(), &session, &mapped, &size);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::memcmp(mapped, bytes.data(), size), 0);
  // The session goes before the mapping, in case it still refers to the mapped bytes.
  api()->ReleaseSession(session);
  munmap(const_cast<char*>(mapped), size);
}

TEST_F(OrtUtils, PlainPathIsLoadedByPathWithoutMapping) {
  OrtSession* session = nullptr;
  // Non-null and non-zero starting values prove that the call itself clears both outputs; starting
  // from nullptr and 0, a call that left them alone would pass too.
  const char* mapped = "stale";
  size_t size = 99;
  ort_session_from_path(api(), env, options, test_model("add3.onnx").c_str(), &session, &mapped, &size);
  EXPECT_NE(session, nullptr);
  EXPECT_EQ(mapped, nullptr);
  EXPECT_EQ(size, 0u);
  api()->ReleaseSession(session);
}

// Both members are functions because the temporary directory is known only at run time: make puts
// the file there if the case needs one, and error builds the expected text around the resulting
// path.
struct LoadFailureCase {
  const char* name;
  std::function<std::string(const std::filesystem::path& dir)> make;  // makes the path to load
  std::function<std::string(const std::string& path)> error;          // the error's text
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages.
void PrintTo(const LoadFailureCase& c, std::ostream* out) { *out << c.name; }

// OrtUtils already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OrtUtilsLoadFailure : public OrtUtils, public ::testing::WithParamInterface<LoadFailureCase> {};

// A file that cannot be loaded raises an error naming it and saying why, writes nothing,
// and leaves neither a session nor a mapping behind.
TEST_P(OrtUtilsLoadFailure, RaisesWhatIsWrongWithTheFileAndWritesNothing) {
  TemporaryDirectory dir;
  // Runs outside raised_by, so trouble while preparing the file is not mistaken for the load
  // error.
  const std::string path = GetParam().make(dir.path());
  OrtSession* session = nullptr;
  const char* mapped = "stale";
  size_t size = 99;
  // The lambda captures by reference, so the checks below see what the load left in these
  // variables when it threw.
  const testing_ort::Raised raised = testing_ort::raised_by(
      [&] { ort_session_from_path(api(), env, options, path.c_str(), &session, &mapped, &size); });
  // Only the start is compared, as the tail is the system's or ONNX Runtime's wording: "No such
  // file" also matches "No such file or directory".
  EXPECT_THAT(raised.error, StartsWith(GetParam().error(path)));
  EXPECT_EQ(raised.written, "");
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(mapped, nullptr);
  EXPECT_EQ(size, 0u);
}

// Opening /dev/zero succeeds and reading it never reaches an end, so the loader has to look at the
// kind of file first. The link's own path is returned, since that is the name the error must show.
std::string linked_to_dev_zero(const std::filesystem::path& dir, const char* name) {
  std::filesystem::create_symlink("/dev/zero", dir / name);
  return (dir / name).string();
}

// The file exists, is regular and can be opened, so the failure has to come from parsing its
// eleven bytes.
std::string not_a_model(const std::filesystem::path& dir, const char* name) {
  testing_files::write_bytes(dir / name, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'});
  return (dir / name).string();
}

// Each kind of failure appears once with ".onnx" and once with ".ort", which holds both load
// routes to the same messages. The last lambda turns case names into test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, OrtUtilsLoadFailure,
    ::testing::Values(
        LoadFailureCase{"MissingOnnxFile", [](const auto& d) { return (d / "absent" / "model.onnx").string(); },
                        [](const std::string& p) { return "Failed to open model file " + p + ": No such file"; }},
        LoadFailureCase{"MissingOrtFile", [](const auto& d) { return (d / "absent" / "encoder.ort").string(); },
                        [](const std::string& p) { return "Failed to open model file " + p + ": No such file"; }},
        LoadFailureCase{"OnnxLinkToADevice", [](const auto& d) { return linked_to_dev_zero(d, "zero.onnx"); },
                        [](const std::string& p) { return "Model file " + p + " is not a regular file"; }},
        LoadFailureCase{"OrtLinkToADevice", [](const auto& d) { return linked_to_dev_zero(d, "zero.ort"); },
                        [](const std::string& p) { return "Model file " + p + " is not a regular file"; }},
        LoadFailureCase{"CorruptOrtFile", [](const auto& d) { return not_a_model(d, "broken.ort"); },
                        [](const std::string& p) { return "Failed to load model file " + p + ": "; }},
        LoadFailureCase{"CorruptOnnxFile", [](const auto& d) { return not_a_model(d, "broken.onnx"); },
                        [](const std::string& p) { return "Failed to load model file " + p + ": "; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrtUtils, SessionFromMemoryChecksTableAndDataBeforeLoading) {
  const auto bytes = testing_files::read_bytes(test_model("add3.onnx"));
  // In this call and the next only one argument is null and the rest are valid, so each message
  // has a single possible cause.
  EXPECT_EQ(
      testing_ort::raised_by([&] { ort_session_from_memory(nullptr, env, options, bytes.data(), bytes.size()); }).error,
      "No ONNX Runtime function table to load a model with");
  EXPECT_EQ(testing_ort::raised_by([&] { ort_session_from_memory(api(), env, options, nullptr, bytes.size()); }).error,
            "No model bytes to load");
  // Non-null and non-empty, so it passes the argument checks and is refused by the model parser
  // instead.
  const std::vector<uint8_t> garbage(64, 7);
  const testing_ort::Raised raised =
      testing_ort::raised_by([&] { ort_session_from_memory(api(), env, options, garbage.data(), garbage.size()); });
  EXPECT_THAT(raised.error, StartsWith("Failed to load a model from memory: "));
  EXPECT_EQ(raised.written, "");

  OrtSession* session = ort_session_from_memory(api(), env, options, bytes.data(), bytes.size());
  ASSERT_NE(session, nullptr);
  api()->ReleaseSession(session);
}

// The pinned voice-activity model file has dynamic dimensions and a scalar int64 input.
TEST_F(OrtUtils, InputQueriesReportShapesWithDynamicDimensionsAndTypes) {
  const auto bytes = testing_files::read_bytes(QUILLVANE_VAD_ORIGINAL_IMAGE);
  OrtSession* session = ort_session_from_memory(api(), env, options, bytes.data(), bytes.size());
  // A dimension that the model leaves open is reported as -1; fixed ones keep their number, as in
  // {2, -1, 128}.
  EXPECT_EQ(ort_get_input_shape(api(), session, 0), (std::vector<int64_t>{-1, -1}));
  EXPECT_EQ(ort_get_input_shape(api(), session, 1), (std::vector<int64_t>{2, -1, 128}));
  // A scalar has rank 0, so its shape is an empty vector and not {1}.
  EXPECT_EQ(ort_get_input_shape(api(), session, 2), std::vector<int64_t>{});
  EXPECT_EQ(ort_get_input_type(api(), session, 0), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  EXPECT_EQ(ort_get_input_type(api(), session, 2), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  api()->ReleaseSession(session);
}

TEST_F(OrtUtils, ValueQueriesReportShapeAndType) {
  // Six floats fill the 2 x 3 shape. The tensor uses this storage directly, so the vector has to
  // live until the value is released.
  std::vector<float> data(6, 0.0f);
  OrtValue* value = float_tensor(data, {2, 3});
  EXPECT_EQ(ort_get_value_shape(api(), value), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ort_get_value_type(api(), value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  api()->ReleaseValue(value);
}

// Runs add3 (sum = a + b + c) with input c of the given width: 3 fits the model, 4 fails.
class OrtUtilsRun : public OrtUtils {
 protected:
  // The base part must come first, because creating the session needs its environment and options.
  void SetUp() override {
    OrtUtils::SetUp();
    ASSERT_EQ(api()->CreateSession(env, test_model("add3.onnx").c_str(), options, &session), nullptr);
  }
  // Reverse order of SetUp: the session is released while its environment still exists. The null
  // test covers a SetUp that stopped before the session was made.
  void TearDown() override {
    if (session) api()->ReleaseSession(session);
    OrtUtils::TearDown();
  }
  // The error text of the run ("no error" when it succeeds).
  std::string run(size_t c_width, bool log, std::vector<float>* sum) {
    // These vectors back the input tensors and stay in scope until the values are released. With c
    // all 100, the sums are 1+10+100 = 111, 122 and 133.
    std::vector<float> a{1, 2, 3}, b{10, 20, 30}, c(c_width, 100.0f);
    OrtValue* values[] = {float_tensor(a, {1, 3}), float_tensor(b, {1, 3}),
                          float_tensor(c, {1, static_cast<int64_t>(c_width)})};
    const char* input_names[] = {"a", "b", "c"};
    const char* output_names[] = {"sum"};
    // A null output asks ONNX Runtime to allocate the result; if the run fails it stays null and
    // the reading step is skipped.
    OrtValue* output = nullptr;
    std::string error = "no error";
    // Caught here so that the input values below are released after a failed run as well.
    try {
      ort_run(api(), session, input_names, values, 3, output_names, 1, &output, "add3", log);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    if (output != nullptr) {
      float* result = nullptr;
      EXPECT_EQ(api()->GetTensorMutableData(output, reinterpret_cast<void**>(&result)), nullptr);
      // Copied out before the release, because result points into memory owned by output.
      if (sum) sum->assign(result, result + 3);
      api()->ReleaseValue(output);
    }
    for (OrtValue* value : values) api()->ReleaseValue(value);
    return error;
  }
  OrtSession* session = nullptr;
};

TEST_F(OrtUtilsRun, LoggedRunWritesTimingLineAndOneShapeLinePerInput) {
  for (const size_t c_width : {3u, 4u}) {
    SCOPED_TRACE(c_width);
    std::vector<float> sum;
    ::testing::internal::CaptureStderr();
    const std::string error = run(c_width, true, &sum);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Compares two truth values: width 3 must succeed and width 4 must fail. The log lines checked
    // below are expected in both cases.
    EXPECT_EQ(error == "no error", c_width == 3) << error;
    if (c_width == 3) {
      EXPECT_EQ(sum, (std::vector<float>{111, 122, 133}));
    }

    const auto lines = lines_with(err, ":ort_run(): ");
    // One timing line plus one line for each of the three inputs.
    ASSERT_EQ(lines.size(), 4u) << err;
    // Thread, source line and duration vary between runs, so they are matched by pattern; the
    // duration needs exactly two decimals, as in "0.42 ms".
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Thread .+:ort-utils\\.cc:[0-9]+:ort_run\\(\\): "
                                                      "ORT Run add3 took [0-9]+\\.[0-9]{2} ms for inputs:")))
        << lines[0];
    EXPECT_THAT(lines[1], ::testing::EndsWith(":ort_run(): a = [1, 3]"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(":ort_run(): b = [1, 3]"));
    EXPECT_THAT(lines[3], ::testing::EndsWith(":ort_run(): c = [1, " + std::to_string(c_width) + "]"));
  }
}

TEST_F(OrtUtilsRun, FailedRunRaisesTheRunNameAndTheReasonAndWritesNothing) {
  ::testing::internal::CaptureStderr();
  const std::string error = run(4, false, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(error, StartsWith("Failed to run add3: "));
  // Being longer than the prefix shows that a reason follows it.
  EXPECT_GT(error.size(), std::string("Failed to run add3: ").size());
  EXPECT_TRUE(lines_with(err, "Thread ").empty()) << err;
}

TEST(OrtUtilsNames, NameToIndexMapsPositionsAndRepeatedNameKeepsTheLast) {
  // "input_ids" stands at 0 and 2 and the later position wins, so four entries give three keys.
  const auto index = name_to_index({"input_ids", "encoder_hidden_states", "input_ids", "use_cache"});
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("input_ids"), 2);
  EXPECT_EQ(index.at("encoder_hidden_states"), 1);
  EXPECT_EQ(index.at("use_cache"), 3);
  EXPECT_TRUE(name_to_index({}).empty());
}

}  // namespace
}  // namespace quillvane
