/*
 * Checks how key and value strings become fields of TranscriberOptions. Each test starts from a
 * default record, passes pairs to apply_transcriber_option and then looks at the record or at the
 * message of the exception. Keys match in any case but otherwise exactly, and values go through
 * the string parsers, so their leniency and their messages show through here. One key,
 * log_api_calls, sets a process-wide flag instead of a field.
 */
#include "core/transcriber-options.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "tests/case-name.h"

namespace quillvane {
namespace {

TEST(TranscriberOptions, DefaultsMatchTheOptionTable) {
  // A const object without an initialiser compiles only if the record gives its members defaults,
  // so a new plain field without one can break this line.
  const TranscriberOptions o;
  EXPECT_EQ(o.model_source, kModelSourceFiles);
  EXPECT_TRUE(o.identify_speakers);
  EXPECT_FLOAT_EQ(o.transcription_interval, 0.5f);
  EXPECT_FLOAT_EQ(o.vad_threshold, 0.5f);
  EXPECT_FLOAT_EQ(o.vad_window_duration, 0.5f);
  EXPECT_EQ(o.vad_hop_size, 512);
  EXPECT_EQ(o.vad_look_behind_sample_count, 8192u);
  EXPECT_FLOAT_EQ(o.vad_max_segment_duration, 15.0f);
  EXPECT_FLOAT_EQ(o.max_tokens_per_second, 6.5f);
  EXPECT_FLOAT_EQ(o.speaker_id_cluster_threshold, 0.6f);
  EXPECT_TRUE(o.save_input_wav_path.empty());
  EXPECT_FALSE(o.log_ort_run);
  EXPECT_TRUE(o.return_audio_data);
  EXPECT_FALSE(o.log_output_text);
  EXPECT_EQ(o.inference_threads, 1);
}

// stored looks at the one field that the key should have changed. value may be null, which is
// different from an empty string.
struct KeyCase {
  const char* key;
  const char* value;
  std::function<bool(const TranscriberOptions&)> stored;
};

// The key and its value ("Null" for a null value) as a test name.
std::string optionName(const char* key, const char* value) {
  return quillvane::test::caseName(key) + "_" + (value ? quillvane::test::caseName(value) : "Null");
}

// A null char pointer must not be streamed, hence the replacement text.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.key << '=' << (c.value ? c.value : "(null)"); }

class TranscriberOptionKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TranscriberOptionKeys, StoreTheParsedValue) {
  TranscriberOptions options;
  apply_transcriber_option(options, GetParam().key, GetParam().value);
  EXPECT_TRUE(GetParam().stored(options)) << GetParam().key << "=" << GetParam().value;
}

// Some rows fix less obvious rules. skip_transcription takes effect by its presence: "false" and
// null select no model just the same. save_input_wav_path keeps its surrounding spaces, "0.35abc"
// is read as 0.35, and -1 for the look-behind count wraps to the largest size_t.
INSTANTIATE_TEST_SUITE_P(
    AllKeys, TranscriberOptionKeys,
    testing::Values(
        KeyCase{"transcription_interval", "1.25", [](auto& o) { return o.transcription_interval == 1.25f; }},
        KeyCase{"vad_threshold", "0.35abc", [](auto& o) { return o.vad_threshold == 0.35f; }},
        KeyCase{"vad_window_duration", "0.25", [](auto& o) { return o.vad_window_duration == 0.25f; }},
        KeyCase{"vad_hop_size", "256", [](auto& o) { return o.vad_hop_size == 256; }},
        KeyCase{"vad_look_behind_sample_count", "-1",
                [](auto& o) { return o.vad_look_behind_sample_count == std::numeric_limits<size_t>::max(); }},
        KeyCase{"vad_max_segment_duration", "20", [](auto& o) { return o.vad_max_segment_duration == 20.0f; }},
        KeyCase{"max_tokens_per_second", "3", [](auto& o) { return o.max_tokens_per_second == 3.0f; }},
        KeyCase{"Identify_Speakers", "FALSE", [](auto& o) { return !o.identify_speakers; }},
        KeyCase{"speaker_id_cluster_threshold", "0.4", [](auto& o) { return o.speaker_id_cluster_threshold == 0.4f; }},
        KeyCase{"RETURN_AUDIO_DATA", "0", [](auto& o) { return !o.return_audio_data; }},
        KeyCase{"save_input_wav_path", " /tmp/x ", [](auto& o) { return o.save_input_wav_path == " /tmp/x "; }},
        KeyCase{"inference_threads", "4", [](auto& o) { return o.inference_threads == 4; }},
        KeyCase{"log_ort_run", "1", [](auto& o) { return o.log_ort_run; }},
        KeyCase{"log_output_text", "True", [](auto& o) { return o.log_output_text; }},
        KeyCase{"skip_transcription", "false", [](auto& o) { return o.model_source == kModelSourceNone; }},
        KeyCase{"skip_transcription", nullptr, [](auto& o) { return o.model_source == kModelSourceNone; }}),
    [](const auto& info) { return optionName(info.param.key, info.param.value); });

// message_start may stop early: number errors end with a conversion error that is not compared.
struct RejectCase {
  const char* key;
  const char* value;
  std::string message_start;
};

void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.key << '=' << (c.value ? c.value : "(null)"); }

class TranscriberOptionErrors : public testing::TestWithParam<RejectCase> {};

// If nothing is thrown, message stays empty and the comparison fails. The full message is printed
// on failure, since the comparison shows only its start.
TEST_P(TranscriberOptionErrors, RaiseTheirMessage) {
  TranscriberOptions options;
  std::string message;
  try {
    apply_transcriber_option(options, GetParam().key, GetParam().value);
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  EXPECT_EQ(message.substr(0, GetParam().message_start.size()), GetParam().message_start) << message;
}

// Unknown keys are quoted as written, so 'Colour' keeps its capital; a leading space or a
// shortened key is not forgiven. Null is refused for log_ort_run, although skip_transcription
// accepts it. For inference_threads, 0 and -2 parse as integers and are then refused by the range
// check.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriberOptionErrors,
    testing::Values(RejectCase{"colour", "red", "Unknown transcriber option: 'colour'"},
                    RejectCase{"Colour", "red", "Unknown transcriber option: 'Colour'"},
                    RejectCase{" vad_threshold", "0.1", "Unknown transcriber option: ' vad_threshold'"},
                    RejectCase{"vad_thresh", "0.1", "Unknown transcriber option: 'vad_thresh'"},
                    RejectCase{"vad_threshold", "abc", "Invalid float string: 'abc': "},
                    RejectCase{"vad_hop_size", "99999999999", "Invalid int32_t string: '99999999999': "},
                    RejectCase{"identify_speakers", "yes", "Invalid boolean string: 'yes'"},
                    RejectCase{"log_ort_run", nullptr, "Input is null"},
                    RejectCase{"inference_threads", "0", "Invalid inference_threads: '0': must be 1 or more"},
                    RejectCase{"inference_threads", "-2", "Invalid inference_threads: '-2': must be 1 or more"}),
    [](const auto& info) { return optionName(info.param.key, info.param.value); });

// The first pair turns the default of true off, so the final true can only come from the second
// pair, which reaches the same field in capitals.
TEST(TranscriberOptions, LaterPairOverridesEarlierWhateverTheCase) {
  TranscriberOptions options;
  apply_transcriber_option(options, "return_audio_data", "false");
  apply_transcriber_option(options, "RETURN_AUDIO_DATA", "true");
  EXPECT_TRUE(options.return_audio_data);
}

// The flag is global to the process and outlives the options record that was passed in.
TEST(TranscriberOptions, LogApiCallsSetsTheProcessFlagAndNotTheRecord) {
  TranscriberOptions options;
  const TranscriberOptions before = options;
  apply_transcriber_option(options, "log_api_calls", "true");
  EXPECT_TRUE(log_api_calls);
  // Besides testing the key in capitals, this leaves the flag off for tests that run later in the
  // same process.
  apply_transcriber_option(options, "LOG_API_CALLS", "0");
  EXPECT_FALSE(log_api_calls);
  EXPECT_EQ(options.return_audio_data, before.return_audio_data);
}

}  // namespace
}  // namespace quillvane
