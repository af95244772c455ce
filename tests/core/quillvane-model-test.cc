// The non-streaming encoder-decoder model on the kit's fixture models: decoding budget,
// loading from files and from memory, and the errors of defective models.
#include "core/quillvane-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/model-kit-fixture.h"
#include "tests/core/raised-error.h"
#include "tests/core/test-files.h"

namespace {

using quillvane::QuillvaneModel;
using quillvane::testing_kit::count_of;
using quillvane::testing_kit::gliding_tone;
using quillvane::testing_kit::model_dir;
using quillvane::testing_kit::RunLog;

std::vector<float> test_audio(size_t count) { return gliding_tone(count, {140, 60, 3, 0.6, 0.4, 2.5}); }

// The architecture is passed apart from the directory so that a test can pair them wrongly, as
// base_loaded_as_tiny does with the base files and architecture 0.
void load(QuillvaneModel& model, const std::string& kind, int32_t arch) {
  const auto dir = model_dir(kind);
  model.load((dir / "encoder_model.ort").c_str(), (dir / "decoder_model_merged.ort").c_str(),
             (dir / "tokenizer.bin").c_str(), arch);
}

// Transcribes with the run log captured; returns the text or the error raised, and the log.
struct Outcome {
  std::string error;  // empty on success
  std::string text;
  std::string log;
};

// The exception is caught here so that the log is collected on failure as well as on success.
// After a failure the text is still empty, because the assignment did not take place.
Outcome transcribe(QuillvaneModel& model, const std::vector<float>& audio) {
  RunLog log;
  Outcome outcome;
  try {
    outcome.text = model.transcribe(audio.data(), audio.size());
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  outcome.log = log.finish();
  return outcome;
}

struct BudgetCase {
  const char* name;
  const char* kind;
  float tokens_per_second;
  size_t samples;
  // Exact number of decoder runs, at 16000 samples a second. One second at 6.5 tokens a second
  // gives ceil(6.5) = 7. For 1000 samples it is 0.0625 x 6.5 = 0.41, rounded up to 1. A rate of
  // zero or below gives 0, and a decoder that ends at once stops after 1 of its 7.
  size_t decoder_runs;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class QuillvaneModelBudget : public ::testing::TestWithParam<BudgetCase> {};

// The decoder runs once per generated token, ceil(seconds x tokens per second) times at
// most, and stops at the end token.
TEST_P(QuillvaneModelBudget, DecoderRunsOncePerToken) {
  const BudgetCase& c = GetParam();
  // The counts below are read from the run lines in the log, so the model is created with its
  // first argument true.
  QuillvaneModel model(true, c.tokens_per_second);
  load(model, c.kind, 0);
  const Outcome outcome = transcribe(model, test_audio(c.samples));
  ASSERT_EQ(outcome.error, "") << outcome.log;
  // The encoder runs once even when the budget is 0 and the decoder does not run at all.
  EXPECT_EQ(count_of(outcome.log, "ORT Run encoder_session took"), 1u);
  EXPECT_EQ(count_of(outcome.log, "ORT Run decoder_session took"), c.decoder_runs);
  if (c.decoder_runs == 0 || std::string(c.kind) == "tiny-ends-at-once") {
    EXPECT_EQ(outcome.text, "");  // [1] or [1, 2]: special tokens only
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, QuillvaneModelBudget,
                         ::testing::Values(BudgetCase{"one_second_allows_seven", "tiny-never-ends", 6.5f, 16000, 7},
                                           BudgetCase{"short_audio_allows_one", "tiny-never-ends", 6.5f, 1000, 1},
                                           BudgetCase{"zero_rate_decodes_nothing", "tiny-never-ends", 0.0f, 16000, 0},
                                           BudgetCase{"negative_rate_decodes_nothing", "tiny", -1.0f, 16000, 0},
                                           BudgetCase{"end_token_first", "tiny-ends-at-once", 6.5f, 16000, 1}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST(QuillvaneModel, NeverEndingDecoderKeepsEveryBudgetedToken) {
  QuillvaneModel model(false, 6.5f);
  load(model, "tiny-never-ends", 0);
  // 32000 samples are two seconds, so the budget is 2 x 6.5 = 13 tokens. Running out of budget is
  // a normal end: the text so far is returned without an error.
  const Outcome outcome = transcribe(model, test_audio(32000));
  ASSERT_EQ(outcome.error, "");
  EXPECT_FALSE(outcome.text.empty());
}

TEST(QuillvaneModel, LoadsFromMemoryLikeFromFiles) {
  namespace tf = quillvane::testing_files;
  const auto dir = model_dir("tiny-mask");
  const std::vector<uint8_t> encoder = tf::read_bytes(dir / "encoder_model.ort");
  const std::vector<uint8_t> decoder = tf::read_bytes(dir / "decoder_model_merged.ort");
  const std::vector<uint8_t> tokenizer = tf::read_bytes(dir / "tokenizer.bin");
  // The three buffers are declared before this model and so are destroyed after it. The test
  // therefore does not show whether they could be released once load_from_memory returns; keep
  // that order if lines are moved.
  QuillvaneModel from_memory(false, 6.5f);
  from_memory.load_from_memory(encoder.data(), encoder.size(), decoder.data(), decoder.size(), tokenizer.data(),
                               tokenizer.size(), 0);
  QuillvaneModel from_files(false, 6.5f);
  load(from_files, "tiny-mask", 0);
  const std::vector<float> audio = test_audio(24000);
  const Outcome a = transcribe(from_memory, audio);
  const Outcome b = transcribe(from_files, audio);
  ASSERT_EQ(a.error, "") << a.log;
  ASSERT_EQ(b.error, "") << b.log;
  EXPECT_EQ(a.text, b.text);
  // Two empty texts would also compare equal, so the comparison needs this check to mean
  // something.
  EXPECT_FALSE(a.text.empty());
}

// The shape constants of both architectures, the model width included although decoding
// does not read it.
TEST(QuillvaneModel, ArchitecturesSetTheirShapeConstants) {
  QuillvaneModel model(false, 6.5f);
  EXPECT_EQ(model.hidden_size(), 0);
  model.set_model_options_from_arch(0);
  // In both architectures the width is heads times head size: 8 x 36 = 288 here and 8 x 52 = 416
  // below. The second call also shows that a model can be switched, with all four values replaced.
  EXPECT_EQ(std::vector<int32_t>({model.num_layers(), model.num_heads(), model.head_dim(), model.hidden_size()}),
            std::vector<int32_t>({6, 8, 36, 288}));
  model.set_model_options_from_arch(1);
  EXPECT_EQ(std::vector<int32_t>({model.num_layers(), model.num_heads(), model.head_dim(), model.hidden_size()}),
            std::vector<int32_t>({8, 8, 52, 416}));
  EXPECT_THROW(model.set_model_options_from_arch(2), std::invalid_argument);
  EXPECT_EQ(model.hidden_size(), 416) << "an unknown architecture changes nothing";
}

// Load failures raise what is wrong, naming the file, and write nothing: the C interface
// writes the one line.
TEST(QuillvaneModel, LoadFailuresRaiseWhatIsWrongAndWriteNothing) {
  QuillvaneModel model(false, 6.5f);
  RunLog log;
  // The tiny files exist, so the architecture number is the only thing wrong in this call. The
  // same model object then takes a second load that fails for another reason.
  EXPECT_EQ(error_of([&] { load(model, "tiny", 2); }),
            "Invalid model architecture: 2, must be QUILLVANE_MODEL_ARCH_TINY (0) or QUILLVANE_MODEL_ARCH_BASE (1)");
  EXPECT_EQ(error_of([&] {
              // None of the three files exists; the error names the encoder, which shows that it
              // is opened first.
              model.load("/nonexistent/encoder_model.ort", "/nonexistent/decoder_model_merged.ort",
                         "/nonexistent/tokenizer.bin", 0);
            }),
            "Failed to open model file /nonexistent/encoder_model.ort: No such file or directory");
  EXPECT_EQ(log.finish(), "");
}

TEST(QuillvaneModel, RejectsEmptyAudioBeforeTheEncoderRuns) {
  // Created with run lines on, so that a count of 0 means no graph ran and not that logging was
  // off.
  QuillvaneModel model(true, 6.5f);
  load(model, "tiny", 0);
  const Outcome outcome = transcribe(model, {});
  EXPECT_EQ(outcome.error, "No audio to transcribe");
  EXPECT_EQ(count_of(outcome.log, "ORT Run"), 0u);
}

struct DefectCase {
  const char* name;
  const char* kind;
  int32_t arch;
  const char* error;  // the start of the error's text
};

void PrintTo(const DefectCase& c, std::ostream* out) { *out << c.name; }

class QuillvaneModelDefect : public ::testing::TestWithParam<DefectCase> {};

// A defective model raises what is wrong with it, writes nothing, yields no text, and
// leaves the model usable: the same call fails the same way again.
TEST_P(QuillvaneModelDefect, RaisesWhatIsWrongAndWritesNothing) {
  const DefectCase& c = GetParam();
  QuillvaneModel model(false, 6.5f);
  // These models load without an error, and their defects surface when transcribe is called. A
  // load that began to refuse them would end the test here with an exception.
  load(model, c.kind, c.arch);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Outcome outcome = transcribe(model, test_audio(16000));
    // A prefix is enough, which lets a row leave out the advice after the first sentence, as
    // base_loaded_as_tiny does.
    EXPECT_THAT(outcome.error, ::testing::StartsWith(c.error));
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(outcome.log, "");
  }
}

// The input counts follow the layers, four per layer plus three: 6 x 4 + 3 = 27 for tiny and 8 x 4
// + 3 = 35 for base. An attention mask adds one, hence 27 or 28. A change to the layer counts
// changes these texts too.
INSTANTIATE_TEST_SUITE_P(
    Models, QuillvaneModelDefect,
    ::testing::Values(
        DefectCase{"extra_decoder_inputs", "tiny-bad-input-count", 0,
                   "Expected decoder input count to be 27 or 28, but got 29. This often indicates you're specifying "
                   "the wrong model architecture (for example tiny instead of base)."},
        DefectCase{"base_loaded_as_tiny", "base", 0, "Expected decoder input count to be 27 or 28, but got 35."},
        DefectCase{"mask_in_encoder_only", "tiny-mask-encoder-only", 0,
                   "Encoder attention mask index not found in decoder input names, but it is in the encoder input "
                   "names, indicating an ONNX conversion problem."},
        DefectCase{"mask_in_decoder_only", "tiny-mask-decoder-only", 0,
                   "No value for decoder input encoder_attention_mask"},
        DefectCase{"unknown_cache_name", "tiny-bad-cache-names", 0,
                   "The decoder has no input past_key_values.0.decoder.key for its key/value cache"},
        DefectCase{"three_encoder_inputs", "tiny-encoder-three-inputs", 0, "Encoder declares 3 inputs"}),
    [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.name); });

}  // namespace
