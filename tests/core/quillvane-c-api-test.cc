// The C interface through the shared library, as a client sees it.
#include "quillvane-c-api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/core/test-files.h"

namespace {

// With these options a load succeeds on a path that does not exist, so tests that need a live
// handle can run without model files.
const transcriber_option_t kNoModels[] = {{"skip_transcription", ""}, {"identify_speakers", "false"}};

// Returns the new handle, which the caller frees. Its number depends on the loads made earlier in
// the process, so a test that expects handle 0 has to be the first in its process to load.
int32_t load_without_models() {
  return quillvane_load_transcriber_from_files("/nonexistent", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, kNoModels, 2,
                                               QUILLVANE_HEADER_VERSION);
}

// Runs a call with standard error captured; returns what was written.
template <typename Call>
std::string stderr_of(Call call) {
  // GoogleTest allows one standard error capture at a time, so calls to this helper must not nest.
  // A failed EXPECT inside the call still shows, because GoogleTest prints it to standard output.
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// "Thread <id>:quillvane-c-api.cc:<line>:<function>(): <message>"
std::string line_pattern(const std::string& function, const std::string& message) {
  // Both arguments enter the pattern as regular expressions, which lets a caller pass "[a-z_]+"
  // for the function name. Literal text with special characters has to go through escape first.
  return "Thread [^:]+:quillvane-c-api\\.cc:[0-9]+:" + function + "\\(\\): " + message;
}

// Puts a backslash before each character that is special in a regular expression; in the
// replacement, $& stands for the matched character. "/tokenizer.bin" becomes "/tokenizer\.bin", so
// its dot matches a dot and nothing else.
std::string escape(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(CApi, VersionAndErrorTexts) {
  EXPECT_EQ(quillvane_get_version(), 20000);
  EXPECT_STREQ(quillvane_error_to_string(0), "Success");
  EXPECT_STREQ(quillvane_error_to_string(-1), "Unknown error");
  EXPECT_STREQ(quillvane_error_to_string(-2), "Invalid handle");
  EXPECT_STREQ(quillvane_error_to_string(-3), "Invalid argument");
  // Codes without a text of their own, negative or positive, share the text of -1, so the text
  // alone does not tell a failed load from an unlisted code.
  EXPECT_STREQ(quillvane_error_to_string(-4), "Unknown error");
  EXPECT_STREQ(quillvane_error_to_string(7), "Unknown error");
}

TEST(CApi, HandlesCountFromZeroAndFailedLoadsConsumeNone) {
  EXPECT_EQ(load_without_models(), 0);
  // Architecture 6 is refused between two good loads, which still get 0 and 1. The capture keeps
  // the expected failure line out of the test's output.
  stderr_of([] { EXPECT_EQ(quillvane_load_transcriber_from_files("/nonexistent", 6, nullptr, 0, 20000), -1); });
  EXPECT_EQ(load_without_models(), 1);
  quillvane_free_transcriber(0);
  EXPECT_EQ(load_without_models(), 2);  // never reused
  quillvane_free_transcriber(1);
  quillvane_free_transcriber(2);
}

struct LoadFailureCase {
  const char* name;
  const char* path;
  uint32_t arch;
  std::vector<transcriber_option_t> options;
  // Plain text that follows "Failed to load transcriber: " in the line; the test escapes it before
  // matching.
  std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const LoadFailureCase& c, std::ostream* out) { *out << c.name; }

class CApiLoadFailures : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(CApiLoadFailures, WriteTheFailureLineFollowedByAnEmptyLine) {
  const LoadFailureCase& c = GetParam();
  int32_t result = 0;
  const std::string log = stderr_of([&] {
    result = quillvane_load_transcriber_from_files(c.path, c.arch, c.options.data(), c.options.size(), 20000);
  });
  EXPECT_EQ(result, -1);
  // regex_match has to cover the whole capture, so a further message before or after this one
  // fails the test. The first \n ends the line and the second makes the empty line.
  EXPECT_TRUE(std::regex_match(log, std::regex(line_pattern("quillvane_load_transcriber_from_files",
                                                            "Failed to load transcriber: " + escape(c.message)) +
                                               "\n\n")))
      << log;
}

// Rows with two things wrong fix which one is reported: a null path wins over architecture 6,
// architecture 6 over the missing directory, and a bad option over the missing directory. Moving a
// check in the load can therefore break rows that seem unrelated. In HugeLookBehind the text "-1"
// is read as an unsigned 64-bit count and wraps to 2^64 - 1 = 18446744073709551615, which the
// upper bound then refuses.
INSTANTIATE_TEST_SUITE_P(
    Table, CApiLoadFailures,
    testing::Values(
        LoadFailureCase{"NullPath", nullptr, 6, {}, "Model path is null"},
        LoadFailureCase{"Architecture6", "/nonexistent", 6, {}, "Invalid model architecture: 6"},
        LoadFailureCase{"MissingDirectory",
                        "/nonexistent/models",
                        5,
                        {},
                        "Model directory does not exist at path '/nonexistent/models'"},
        LoadFailureCase{
            "MissingTokenizer", "/", 2, {}, "Required tokenizer file does not exist at path '/tokenizer.bin'"},
        LoadFailureCase{
            "UnknownOption", "/nonexistent", 5, {{"colour", "red"}}, "Unknown transcriber option: 'colour'"},
        LoadFailureCase{"BadValue", "/nonexistent", 5, {{"identify_speakers", "yes"}}, "Invalid boolean string: 'yes'"},
        // Segmentation values are checked at load, before any model or stream is made.
        LoadFailureCase{"NanThreshold",
                        "/nonexistent",
                        5,
                        {{"vad_threshold", "nan"}},
                        "Invalid transcriber option 'vad_threshold': must be a number"},
        LoadFailureCase{"NegativeWindow",
                        "/nonexistent",
                        5,
                        {{"vad_window_duration", "-1"}},
                        "Invalid transcriber option 'vad_window_duration': must be between 0 and 60, got -1"},
        LoadFailureCase{"HopAboveTheModelWindow",
                        "/nonexistent",
                        5,
                        {{"vad_hop_size", "600"}},
                        "Invalid transcriber option 'vad_hop_size': must be between 1 and 512 samples, got 600"},
        LoadFailureCase{"NegativeMaximumSegment",
                        "/nonexistent",
                        5,
                        {{"vad_max_segment_duration", "-1"}},
                        "Invalid transcriber option 'vad_max_segment_duration': must be between 0 and 3600, got -1"},
        LoadFailureCase{"HugeLookBehind",
                        "/nonexistent",
                        5,
                        {{"vad_look_behind_sample_count", "-1"}},
                        "Invalid transcriber option 'vad_look_behind_sample_count': must be between the hop size and "
                        "960000 samples, got 18446744073709551615"}),
    [](const auto& info) { return info.param.name; });

// A model file that ONNX Runtime cannot load fails the load with exactly one line, which
// names the file and gives ONNX Runtime's reason.
TEST(CApi, ACorruptModelFileGivesExactlyOneFailureLine) {
  quillvane::testing_files::TemporaryDirectory dir;
  const std::vector<uint8_t> corrupt = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'};
  // All three files have to exist, or the load would stop at a missing file and not reach ONNX
  // Runtime. Each one is corrupt, and the expected message names the encoder.
  for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"}) {
    quillvane::testing_files::write_bytes(dir.path() / name, corrupt);
  }
  const std::string d = dir.path().string();
  // skip_transcription is left out on purpose of this case: with it the load would succeed without
  // opening the models.
  const transcriber_option_t options[] = {{"identify_speakers", "false"}};
  int32_t result = 0;
  const std::string log = stderr_of(
      [&] { result = quillvane_load_transcriber_from_files(d.c_str(), QUILLVANE_MODEL_ARCH_TINY, options, 1, 20000); });
  EXPECT_EQ(result, -1);
  const std::string encoder = d + "/encoder_model.ort";
  // The fixed part is escaped because the temporary path and the file names contain dots. ONNX
  // Runtime's own wording is left open as [^\n]+, which still demands some text and forbids a line
  // break, so a reason spread over two lines fails.
  EXPECT_TRUE(std::regex_match(
      log, std::regex(line_pattern("quillvane_load_transcriber_from_files",
                                   escape("Failed to load transcriber: Failed to load Quillvane models from " +
                                          encoder + ", " + d + "/decoder_model_merged.ort, " + d +
                                          "/tokenizer.bin: Failed to load model file " + encoder + ": ") +
                                       "[^\n]+") +
                      "\n\n")))
      << log;
}

// The directory is missing as well, but the null array is what gets reported: the arguments are
// checked before the file system.
TEST(CApi, NullOptionsWithACountFailTheLoad) {
  int32_t result = 0;
  const std::string log =
      stderr_of([&] { result = quillvane_load_transcriber_from_files("/nonexistent", 5, nullptr, 3, 20000); });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(std::regex_match(log, std::regex(line_pattern("quillvane_load_transcriber_from_files",
                                                            "Failed to load transcriber: options is null but "
                                                            "options_count is 3") +
                                               "\n\n")))
      << log;
}

// The load gets past the missing directory only if both keys are recognised, since an unknown key
// fails it. "FALSE" shows that the boolean value is matched without regard to case too.
TEST(CApi, MixedCaseKeysAreAccepted) {
  const transcriber_option_t options[] = {{"Skip_Transcription", "x"}, {"Identify_Speakers", "FALSE"}};
  const int32_t handle = quillvane_load_transcriber_from_files("/nonexistent", 5, options, 2, 20000);
  EXPECT_GE(handle, 0);
  quillvane_free_transcriber(handle);
}

TEST(CApi, UnknownHandlesAlwaysWriteTheInvalidHandleLine) {
  const int32_t freed = load_without_models();
  quillvane_free_transcriber(freed);
  transcript_t* out = nullptr;
  const float audio[1] = {0.0f};
  // A negative number, a handle that was valid until it was freed, and a number that was not
  // handed out here all have to give the same result. Stream 1 does not exist either, yet the
  // handle is what the calls complain about.
  for (const int32_t handle : {-1, freed, 12345}) {
    // Seven functions write this line under their own names, so the name is left open. It ends in
    // one \n, unlike a load failure, which adds an empty line.
    const std::string expected =
        line_pattern("[a-z_]+", "Quillvane transcriber handle is invalid: handle " + std::to_string(handle)) + "\n";
    const std::vector<std::function<int32_t()>> calls = {
        [&] { return quillvane_transcribe_without_streaming(handle, audio, 1, 16000, 0, &out); },
        [&] { return quillvane_create_stream(handle, 0); },
        [&] { return quillvane_free_stream(handle, 1); },
        [&] { return quillvane_start_stream(handle, 1); },
        [&] { return quillvane_stop_stream(handle, 1); },
        [&] { return quillvane_transcribe_add_audio_to_stream(handle, 1, audio, 1, 16000, 0); },
        [&] { return quillvane_transcribe_stream(handle, 1, 0, &out); },
    };
    for (const auto& call : calls) {
      int32_t result = 0;
      const std::string log = stderr_of([&] { result = call(); });
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << log;
    }
    // Freeing differs from the calls above: for an unknown handle it writes nothing, so a second
    // free of the same handle is silent.
    EXPECT_EQ(stderr_of([&] { quillvane_free_transcriber(handle); }), "");
  }
}

TEST(CApi, LogApiCallsLogsLaterCallsButNotTheLoadThatSetsIt) {
  const transcriber_option_t options[] = {
      {"skip_transcription", ""}, {"identify_speakers", "false"}, {"log_api_calls", "true"}};
  int32_t handle = -1;
  // The load that carries log_api_calls writes nothing itself; the calls after it are logged.
  EXPECT_EQ(stderr_of([&] { handle = quillvane_load_transcriber_from_files("/x", 5, options, 3, 20000); }), "");
  // The pattern for the free call below spells out transcriber_handle=0, so any other handle would
  // make the rest meaningless.
  ASSERT_EQ(handle, 0);

  std::string log = stderr_of([] { quillvane_get_version(); });
  EXPECT_TRUE(std::regex_match(log, std::regex(line_pattern("quillvane_get_version", "quillvane_get_version") + "\n")))
      << log;
  log = stderr_of([&] { quillvane_free_transcriber(handle); });
  EXPECT_TRUE(
      std::regex_match(log, std::regex(line_pattern("quillvane_free_transcriber",
                                                    escape("quillvane_free_transcriber(transcriber_handle=0)")) +
                                       "\n")))
      << log;

  // The next load is logged with each of its options.
  const transcriber_option_t second[] = {{"skip_transcription", "1"}, {"identify_speakers", "false"}};
  // The transcriber that set log_api_calls is already freed and this load does not set the option,
  // yet it is logged: the setting belongs to the process, not to a handle.
  log = stderr_of([&] { handle = quillvane_load_transcriber_from_files("/y", 5, second, 2, 20000); });
  // The options pointer differs from run to run, so only its hexadecimal form is checked. The text
  // is escaped in two pieces because escaping it whole would turn the digit class into literal
  // characters.
  const std::string call = escape("quillvane_load_transcriber_from_files(path=/y, model_arch=5, options=") +
                           "0x[0-9a-f]+" + escape(", options_count=2, quillvane_version=20000)");
  const std::string expected =
      line_pattern("quillvane_load_transcriber_from_files", call) + "\n" +
      line_pattern("quillvane_load_transcriber_from_files", "  option\\[0\\] = skip_transcription=1") + "\n" +
      line_pattern("quillvane_load_transcriber_from_files", "  option\\[1\\] = identify_speakers=false") + "\n";
  EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << log;
}

TEST(CApi, LogApiCallsSetBeforeAFailingOptionKeepsItsEffect) {
  const transcriber_option_t options[] = {{"log_api_calls", "true"}, {"colour", "red"}};
  // Options take effect one by one in array order. Logging is switched on before "colour" fails
  // the load, and the failure does not undo it, as the line from the next call shows.
  stderr_of([&] { EXPECT_EQ(quillvane_load_transcriber_from_files("/x", 5, options, 2, 20000), -1); });
  EXPECT_NE(stderr_of([] { quillvane_get_version(); }), "");
}

}  // namespace

namespace {

TEST(CApi, NullOutputsAndNullAudioAreInvalidArguments) {
  const int32_t t = load_without_models();
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  transcript_t* out = nullptr;
  stderr_of([&] {
    EXPECT_EQ(quillvane_transcribe_stream(t, s, 0, nullptr), -3);
    EXPECT_EQ(quillvane_transcribe_without_streaming(t, nullptr, 10, 16000, 0, &out), -3);
    // With a count of 0 the null audio is acceptable, so it is the null output that is refused
    // here.
    EXPECT_EQ(quillvane_transcribe_without_streaming(t, nullptr, 0, 16000, 0, nullptr), -3);
    EXPECT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, nullptr, 10, 16000, 0), -3);
  });
  // Null audio is an error only with a nonzero count; an empty chunk is accepted and leaves the
  // stream usable for the next call.
  EXPECT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, nullptr, 0, 16000, 0), 0);
  EXPECT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  quillvane_free_transcriber(t);
}

}  // namespace
