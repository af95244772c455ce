// The streaming model on the kit's fixture models, observed through its run log: the
// encoder's window arithmetic, incremental encoding against one-shot encoding, the cross
// keys and values computed once per memory change, and the failures of defective models.
#include "core/quillvane-streaming-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/model-kit-fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quillvane::QuillvaneStreamingModel;
using quillvane::QuillvaneStreamingState;
using quillvane::testing_kit::count_of;
using quillvane::testing_kit::gliding_tone;
using quillvane::testing_kit::input_shapes;
using quillvane::testing_kit::model_dir;
using quillvane::testing_kit::RunLog;

constexpr size_t kChunk = 1280;

std::vector<float> test_audio(size_t count) { return gliding_tone(count, {150, 70, 2, 0.5, 0.5, 3}); }

// A loaded kit model and a state reset from its configuration.
class StreamingModelTest : public ::testing::Test {
 protected:
  void open(const std::string& kind, bool log = true) {
    model = std::make_unique<QuillvaneStreamingModel>(log);
    const auto dir = model_dir(kind);
    ASSERT_EQ(model->load(dir.c_str(), (dir / "tokenizer.bin").c_str(), 5), 0);
    state.reset(model->config());
  }

  // Feeds `chunks` chunks of the test signal following those fed before.
  int feed(size_t chunks) {
    for (size_t i = 0; i < chunks; ++i, ++fed) {
      const int result = model->process_audio_chunk(&state, audio.data() + fed * kChunk, kChunk, nullptr);
      if (result != 0) return result;
    }
    return 0;
  }

  std::vector<float> audio = test_audio(40 * kChunk);
  size_t fed = 0;
  std::unique_ptr<QuillvaneStreamingModel> model;
  QuillvaneStreamingState state;
};

struct EncodeStep {
  size_t chunks;  // chunks fed before encoding
  bool is_final;
  int stable_count, new_frames, window_start, window_size;
};

// The medium architecture gives 4 frames per chunk, holds back 4 look-ahead frames and
// keeps 16 x 2 frames of left context.
TEST_F(StreamingModelTest, EncoderWindowFollowsTheEmittedFrames) {
  open("medium-streaming");
  ASSERT_EQ(model->config().total_lookahead, 4);
  ASSERT_EQ(model->config().depth, 2);
  const EncodeStep steps[] = {{3, false, 8, 8, 0, 12},
                              {10, false, 48, 40, 0, 52},
                              {10, false, 88, 40, 16, 76},
                              {0, false, 88, 0, 0, 0},
                              {0, true, 92, 4, 56, 36}};
  for (const EncodeStep& step : steps) {
    SCOPED_TRACE("frames " + std::to_string(state.total_features) + " + " + std::to_string(step.chunks * 4));
    ASSERT_EQ(feed(step.chunks), 0);
    const int memory_before = state.memory_len;
    RunLog log;
    int new_frames = -1;
    ASSERT_EQ(model->encode(&state, step.is_final, &new_frames), 0);
    const std::string text = log.finish();
    EXPECT_EQ(new_frames, step.new_frames);
    EXPECT_THAT(text, HasSubstr("streaming encode: stable_count=" + std::to_string(step.stable_count) +
                                ", new_frames=" + std::to_string(step.new_frames)));
    EXPECT_EQ(state.memory_len, memory_before + step.new_frames);
    EXPECT_EQ(state.encoder_frames_emitted, step.stable_count);
    EXPECT_EQ(state.pos_offset, state.memory_len);
    if (step.new_frames == 0) {
      EXPECT_EQ(count_of(text, "ORT Run"), 0u);
      continue;
    }
    EXPECT_THAT(text, HasSubstr("streaming encode: window_start=" + std::to_string(step.window_start) +
                                ", window_size=" + std::to_string(step.window_size)));
    EXPECT_THAT(input_shapes(text, "encoder_session", "features"), ElementsAre(ElementsAre(1, step.window_size, 96)));
    EXPECT_THAT(input_shapes(text, "adapter_session", "encoded"), ElementsAre(ElementsAre(1, step.new_frames, 96)));
  }
  EXPECT_EQ(state.memory.size(), static_cast<size_t>(state.memory_len) * 128);
}

// Encoding in windows request after request gives the memory of one encoding of all frames.
TEST_F(StreamingModelTest, IncrementalEncodingMatchesOneShotEncoding) {
  open("small-streaming", false);
  for (const size_t chunks : {2, 5, 1, 9, 4, 7}) {
    ASSERT_EQ(feed(chunks), 0);
    ASSERT_EQ(model->encode(&state, false, nullptr), 0);
  }
  ASSERT_EQ(model->encode(&state, true, nullptr), 0);
  const std::vector<float> incremental = state.memory;

  state.reset(model->config());
  fed = 0;
  ASSERT_EQ(feed(28), 0);
  ASSERT_EQ(model->encode(&state, true, nullptr), 0);
  ASSERT_EQ(state.memory.size(), incremental.size());
  for (size_t i = 0; i < incremental.size(); ++i) ASSERT_NEAR(incremental[i], state.memory[i], 1e-3) << i;
}

TEST_F(StreamingModelTest, NothingToDoRunsNothing) {
  open("medium-streaming");
  RunLog log;
  int frames = -1;
  EXPECT_EQ(model->process_audio_chunk(&state, nullptr, 0, &frames), 0);
  EXPECT_EQ(frames, 0);
  frames = -1;
  EXPECT_EQ(model->encode(&state, true, &frames), 0);
  EXPECT_EQ(frames, 0);
  std::vector<float> logits(static_cast<size_t>(model->config().vocab_size));
  EXPECT_EQ(model->decode_step(&state, 1, logits.data()), 1);
  EXPECT_EQ(model->process_audio_chunk(nullptr, audio.data(), kChunk, nullptr), 1);
  EXPECT_EQ(model->process_audio_chunk(&state, nullptr, kChunk, nullptr), 1);
  EXPECT_EQ(model->encode(nullptr, false, nullptr), 1);
  const std::string text = log.finish();
  EXPECT_EQ(count_of(text, "ORT Run"), 0u);
  EXPECT_THAT(text, HasSubstr("(): Memory is empty\n\n"));
  EXPECT_THAT(text, HasSubstr("(): State is null\n\n"));
  EXPECT_THAT(text, HasSubstr("(): Audio chunk is null but chunk_len > 0\n\n"));
}

TEST_F(StreamingModelTest, CrossKeysAndValuesAreComputedOncePerMemoryChange) {
  open("medium-streaming");
  ASSERT_EQ(feed(6), 0);
  ASSERT_EQ(model->encode(&state, false, nullptr), 0);
  std::vector<float> logits(static_cast<size_t>(model->config().vocab_size));
  RunLog first;
  model->decoder_reset(&state);
  ASSERT_EQ(model->decode_step(&state, 1, logits.data()), 0);
  ASSERT_EQ(model->decode_step(&state, 7, logits.data()), 0);
  model->decoder_reset(&state);
  ASSERT_EQ(model->decode_step(&state, 1, logits.data()), 0);
  std::string text = first.finish();
  EXPECT_EQ(count_of(text, "ORT Run cross_kv_session took"), 1u);
  EXPECT_THAT(input_shapes(text, "decoder_kv_session", "k_self"),
              ElementsAre(ElementsAre(2, 1, 8, 0, 16), ElementsAre(2, 1, 8, 1, 16), ElementsAre(2, 1, 8, 0, 16)));
  EXPECT_THAT(input_shapes(text, "decoder_kv_session", "out_k_cross"), ElementsAre(ElementsAre(2, 1, 8, 20, 16),
                                                                                   ElementsAre(2, 1, 8, 20, 16),
                                                                                   ElementsAre(2, 1, 8, 20, 16)));
  EXPECT_EQ(state.self_len, 1);

  ASSERT_EQ(feed(2), 0);
  ASSERT_EQ(model->encode(&state, false, nullptr), 0);
  RunLog second;
  model->decoder_reset(&state);
  ASSERT_EQ(model->decode_step(&state, 1, logits.data()), 0);
  text = second.finish();
  EXPECT_EQ(count_of(text, "ORT Run cross_kv_session took"), 1u);
  EXPECT_THAT(input_shapes(text, "cross_kv_session", "memory"), ElementsAre(ElementsAre(1, 28, 128)));
}

TEST(QuillvaneStreamingModelLoad, RejectsABadConfigurationAndANullDirectory) {
  QuillvaneStreamingModel model(false);
  const auto dir = model_dir("streaming-bad-config");
  RunLog log;
  EXPECT_EQ(model.load(dir.c_str(), (dir / "tokenizer.bin").c_str(), 5), -1);
  EXPECT_EQ(model.load(nullptr, (dir / "tokenizer.bin").c_str(), 5), 1);
  EXPECT_EQ(model.load("/nonexistent", "/nonexistent/tokenizer.bin", 5), -1);
  const std::string text = log.finish();
  EXPECT_THAT(text, HasSubstr("(): Failed to parse streaming config JSON\n\n"));
  EXPECT_THAT(text, HasSubstr("(): Error: 1\n"));
  EXPECT_THAT(text, HasSubstr("(): Model directory is null\n\n"));
  EXPECT_THAT(text, HasSubstr("(): Failed to read config file: /nonexistent/streaming_config.json\n\n"));
}

enum class Stage { kFrontend, kEncode, kDecode };

struct DefectCase {
  const char* name;
  const char* kind;
  Stage stage;
  std::vector<std::string> lines;
};

class StreamingModelDefect : public StreamingModelTest, public ::testing::WithParamInterface<DefectCase> {};

// A defective graph fails at its stage with result 1 and its lines, changes nothing in the
// state that the stage would have changed, and fails the same way when tried again.
TEST_P(StreamingModelDefect, FailsAtItsStageAndCanBeRetried) {
  const DefectCase& c = GetParam();
  open(c.kind);
  if (c.stage != Stage::kFrontend) {
    ASSERT_EQ(feed(3), 0);
  }
  if (c.stage == Stage::kDecode) {
    ASSERT_EQ(model->encode(&state, false, nullptr), 0);
  }
  std::vector<float> logits(static_cast<size_t>(model->config().vocab_size));
  for (int attempt = 0; attempt < 2; ++attempt) {
    RunLog log;
    int result = 0;
    switch (c.stage) {
      case Stage::kFrontend:
        result = model->process_audio_chunk(&state, audio.data(), kChunk, nullptr);
        EXPECT_EQ(state.total_features, 0);
        EXPECT_EQ(state.sample_len, 0);
        break;
      case Stage::kEncode:
        result = model->encode(&state, false, nullptr);
        EXPECT_EQ(state.memory_len, 0);
        EXPECT_EQ(state.encoder_frames_emitted, 0);
        break;
      case Stage::kDecode:
        model->decoder_reset(&state);
        result = model->decode_step(&state, 1, logits.data());
        EXPECT_EQ(state.self_len, 0);
        break;
    }
    const std::string text = log.finish();
    EXPECT_EQ(result, 1);
    for (const std::string& line : c.lines) EXPECT_THAT(text, HasSubstr(line)) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, StreamingModelDefect,
    ::testing::Values(
        DefectCase{"frontend_needs_another_input", "streaming-frontend-extra-input", Stage::kFrontend,
                   {"(): ORT Error: "}},
        DefectCase{"encoder_returns_too_few_frames", "streaming-encoder-misaligned", Stage::kEncode,
                   {"(): Encoder window misaligned: start_idx=0, new_frames=8, total=7\n"}},
        DefectCase{"adapter_without_position", "streaming-adapter-one-input", Stage::kEncode, {"(): ORT Error: "}},
        DefectCase{"four_dimensional_cross_kv", "streaming-cross-kv-4d", Stage::kDecode,
                   {"ORT Run cross_kv_session took", "(): Expected 5D cross KV tensor\n\n",
                    "(): Failed to compute cross K/V\n\n"}},
        DefectCase{"decoder_with_other_names", "streaming-decoder-wrong-names", Stage::kDecode,
                   {"(): ORT Error: "}}),
    [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.name); });

}  // namespace
