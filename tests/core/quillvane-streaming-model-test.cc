// The streaming model on the kit's fixture models, observed through its run log: the
// encoder's window arithmetic, incremental encoding against one-shot encoding, the cross
// keys and values computed once per memory change, and the failures of defective models.
#include "core/quillvane-streaming-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/core/model-kit-fixture.h"
#include "tests/core/raised-error.h"
#include "tests/core/test-files.h"

namespace {

using quillvane::QuillvaneStreamingModel;
using quillvane::QuillvaneStreamingState;
using quillvane::testing_kit::count_of;
using quillvane::testing_kit::gliding_tone;
using quillvane::testing_kit::input_shapes;
using quillvane::testing_kit::model_dir;
using quillvane::testing_kit::RunLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Samples per fed chunk; the medium model turns them into 4 feature frames, 320 samples each.
constexpr size_t kChunk = 1280;

std::vector<float> test_audio(size_t count) { return gliding_tone(count, {150, 70, 2, 0.5, 0.5, 3}); }

// A loaded kit model and a state reset from its configuration.
class StreamingModelTest : public ::testing::Test {
 protected:
  void open(const std::string& kind, bool log = true) {
    model = std::make_unique<QuillvaneStreamingModel>(log);
    const auto dir = model_dir(kind);
    ASSERT_NO_THROW(model->load(dir.c_str(), (dir / "tokenizer.bin").c_str()));
    // The state takes its configuration from the model, so it can be reset only after the load has
    // read the file.
    state.reset(model->config());
  }

  // Feeds `chunks` chunks of the test signal following those fed before.
  void feed(size_t chunks) {
    // fed carries over between calls, so successive feeds form one continuous signal. A test may
    // feed at most 40 chunks in all, the length of audio.
    for (size_t i = 0; i < chunks; ++i, ++fed) model->process_audio_chunk(&state, audio.data() + fed * kChunk, kChunk);
  }

  std::vector<float> audio = test_audio(40 * kChunk);
  size_t fed = 0;
  std::unique_ptr<QuillvaneStreamingModel> model;
  QuillvaneStreamingState state;
};

struct EncodeStep {
  size_t chunks;  // chunks fed before encoding
  bool is_final;
  // stable_count is the running total of frames emitted, new_frames this step's share. The window
  // fields are not checked when new_frames is 0.
  int stable_count, new_frames, window_start, window_size;
};

// The medium architecture gives 4 frames per chunk, holds back 4 look-ahead frames and
// keeps 16 x 2 frames of left context.
TEST_F(StreamingModelTest, EncoderWindowFollowsTheEmittedFrames) {
  open("medium-streaming");
  ASSERT_EQ(model->config().total_lookahead, 4);
  ASSERT_EQ(model->config().depth, 2);
  // Three chunks give 12 frames; 4 are held back, so 8 are stable. After 13 chunks there are 52,
  // of which 48 are stable and 40 new; the window would start at 8 - 32 and is cut off at 0. After
  // 23 chunks there are 92, and it starts at 48 - 32 = 16 with 76 frames. A repeat has nothing
  // new. The final step releases the last 4: start 88 - 32 = 56, size 92 - 56 = 36.
  const EncodeStep steps[] = {{3, false, 8, 8, 0, 12},
                              {10, false, 48, 40, 0, 52},
                              {10, false, 88, 40, 16, 76},
                              {0, false, 88, 0, 0, 0},
                              {0, true, 92, 4, 56, 36}};
  for (const EncodeStep& step : steps) {
    SCOPED_TRACE("frames " + std::to_string(state.total_features) + " + " + std::to_string(step.chunks * 4));
    ASSERT_NO_THROW(feed(step.chunks));
    const int memory_before = state.memory_len;
    RunLog log;
    int new_frames = -1;
    ASSERT_NO_THROW(new_frames = model->encode(&state, step.is_final));
    const std::string text = log.finish();
    EXPECT_EQ(new_frames, step.new_frames);
    EXPECT_THAT(text, HasSubstr("streaming encode: stable_count=" + std::to_string(step.stable_count) +
                                ", new_frames=" + std::to_string(step.new_frames)));
    // Memory only grows by the new frames, and pos_offset has to keep pace with it. All three
    // checks hold for the step without new frames too.
    EXPECT_EQ(state.memory_len, memory_before + step.new_frames);
    EXPECT_EQ(state.encoder_frames_emitted, step.stable_count);
    EXPECT_EQ(state.pos_offset, state.memory_len);
    // Nothing new means that no graph runs, so there are no window line and no input shapes to
    // look at.
    if (step.new_frames == 0) {
      EXPECT_EQ(count_of(text, "ORT Run"), 0u);
      continue;
    }
    EXPECT_THAT(text, HasSubstr("streaming encode: window_start=" + std::to_string(step.window_start) +
                                ", window_size=" + std::to_string(step.window_size)));
    EXPECT_THAT(input_shapes(text, "encoder_session", "features"), ElementsAre(ElementsAre(1, step.window_size, 96)));
    // The encoder sees the whole window, but the adapter gets just the new frames. Context and
    // look-ahead frames passed on as well would enter the memory twice.
    EXPECT_THAT(input_shapes(text, "adapter_session", "encoded"), ElementsAre(ElementsAre(1, step.new_frames, 96)));
  }
  // memory is one flat array with 128 floats, the decoder width, for each frame.
  EXPECT_EQ(state.memory.size(), static_cast<size_t>(state.memory_len) * 128);
}

// Encoding in windows request after request gives the memory of one encoding of all frames.
TEST_F(StreamingModelTest, IncrementalEncodingMatchesOneShotEncoding) {
  open("small-streaming", false);
  // Uneven steps, so that windows start and end at different places. They add up to 28 chunks, the
  // amount fed in one go below.
  for (const size_t chunks : {2, 5, 1, 9, 4, 7}) {
    ASSERT_NO_THROW(feed(chunks));
    ASSERT_NO_THROW(model->encode(&state, false));
  }
  // The final call releases the look-ahead frames still held back; without it the incremental
  // memory would be shorter than the one-shot memory.
  ASSERT_NO_THROW(model->encode(&state, true));
  const std::vector<float> incremental = state.memory;

  // The state and the fed counter go back together. Resetting the state alone would feed the
  // signal from chunk 28 on, and the memories would differ.
  state.reset(model->config());
  fed = 0;
  ASSERT_NO_THROW(feed(28));
  ASSERT_NO_THROW(model->encode(&state, true));
  ASSERT_EQ(state.memory.size(), incremental.size());
  // The two runs compute the same frames inside windows of different length, so rounding may
  // differ and exact equality is not asked for.
  for (size_t i = 0; i < incremental.size(); ++i) ASSERT_NEAR(incremental[i], state.memory[i], 1e-3) << i;
}

// Empty input does nothing; calls without a state, audio or memory are refused without
// running a graph or writing a line.
TEST_F(StreamingModelTest, NothingToDoRunsNothing) {
  open("medium-streaming");
  RunLog log;
  // A null pointer is acceptable with 0 samples; the same pointer with kChunk samples is refused
  // below.
  EXPECT_EQ(model->process_audio_chunk(&state, nullptr, 0), 0);
  EXPECT_EQ(model->encode(&state, true), 0);
  std::vector<float> logits(static_cast<size_t>(model->config().vocab_size));
  EXPECT_EQ(error_of([&] { model->decode_step(&state, 1, logits.data()); }),
            "Nothing to decode: the streaming state has no memory yet");
  EXPECT_EQ(error_of([&] { model->process_audio_chunk(nullptr, audio.data(), kChunk); }),
            "No streaming state to feed the audio chunk to");
  EXPECT_EQ(error_of([&] { model->process_audio_chunk(&state, nullptr, kChunk); }), "Audio chunk is null");
  EXPECT_EQ(error_of([&] { model->encode(nullptr, false); }), "No streaming state to encode");
  const std::string text = log.finish();
  EXPECT_EQ(count_of(text, "ORT Run"), 0u);
  // Each log line has "(): " after its function name. Equal counts therefore mean that every line
  // written is one of the encoder's trace lines.
  EXPECT_EQ(count_of(text, "(): "), count_of(text, "(): streaming encode: ")) << "only the encoder's trace lines";
}

TEST_F(StreamingModelTest, CrossKeysAndValuesAreComputedOncePerMemoryChange) {
  open("medium-streaming");
  ASSERT_NO_THROW(feed(6));
  // Six chunks give 24 frames, less the 4 held back: 20 frames of memory. That is the 20 in the
  // out_k_cross shapes below.
  ASSERT_NO_THROW(model->encode(&state, false));
  std::vector<float> logits(static_cast<size_t>(model->config().vocab_size));
  RunLog first;
  model->decoder_reset(&state);
  ASSERT_NO_THROW(model->decode_step(&state, 1, logits.data()));
  ASSERT_NO_THROW(model->decode_step(&state, 7, logits.data()));
  // The reset empties the decoder's own cache but keeps the cross keys and values, since the
  // memory has not changed.
  model->decoder_reset(&state);
  ASSERT_NO_THROW(model->decode_step(&state, 1, logits.data()));
  std::string text = first.finish();
  EXPECT_EQ(count_of(text, "ORT Run cross_kv_session took"), 1u);
  // The fourth dimension is the number of tokens cached before the step: 0, then 1, then 0 again
  // after the reset. The others are depth 2, batch 1, 8 heads and head size 16.
  EXPECT_THAT(input_shapes(text, "decoder_kv_session", "k_self"),
              ElementsAre(ElementsAre(2, 1, 8, 0, 16), ElementsAre(2, 1, 8, 1, 16), ElementsAre(2, 1, 8, 0, 16)));
  EXPECT_THAT(input_shapes(text, "decoder_kv_session", "out_k_cross"),
              ElementsAre(ElementsAre(2, 1, 8, 20, 16), ElementsAre(2, 1, 8, 20, 16), ElementsAre(2, 1, 8, 20, 16)));
  EXPECT_EQ(state.self_len, 1);

  // Two more chunks make 32 frames and 28 of memory. The cross keys and values are now out of
  // date, so the next step computes them again, over all 28 frames and not just the 8 new ones.
  ASSERT_NO_THROW(feed(2));
  ASSERT_NO_THROW(model->encode(&state, false));
  RunLog second;
  model->decoder_reset(&state);
  ASSERT_NO_THROW(model->decode_step(&state, 1, logits.data()));
  text = second.finish();
  EXPECT_EQ(count_of(text, "ORT Run cross_kv_session took"), 1u);
  EXPECT_THAT(input_shapes(text, "cross_kv_session", "memory"), ElementsAre(ElementsAre(1, 28, 128)));
}

std::string read_text(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = quillvane::testing_files::read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

// The text a failed load raises; "loaded" when it succeeds.
std::string load_error(const std::string& dir) {
  QuillvaneStreamingModel model(false);
  try {
    model.load(dir.c_str(), (dir + "/tokenizer.bin").c_str());
  } catch (const std::exception& error) {
    return error.what();
  }
  return "loaded";
}

struct LoadFailureCase {
  const char* name;
  const char* kind;  // kit directory
  // The part after the common prefix, which names the directory. It is compared in full, not as a
  // prefix.
  const char* reason;
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.kind; }

class StreamingModelLoad : public ::testing::TestWithParam<LoadFailureCase> {};

// A configuration that does not fit its graphs fails the load, saying what differs.
TEST_P(StreamingModelLoad, FailsWithWhatIsWrong) {
  const std::string dir = model_dir(GetParam().kind).string();
  RunLog log;
  EXPECT_EQ(load_error(dir), "Failed to load Quillvane streaming models from " + dir + ": " + GetParam().reason);
  EXPECT_EQ(log.finish(), "") << "the caller reports the failure";
}

// In streaming-bad-config the blank before the colon hides the value from the scanner, which
// yields 0, so the error speaks of the range and not of a missing key. In the shapes, "any" marks
// a dimension whose length is not fixed; the five of k_cross are depth, batch, heads, length and
// head size.
INSTANTIATE_TEST_SUITE_P(
    Kit, StreamingModelLoad,
    ::testing::Values(
        LoadFailureCase{"blank_before_colon", "streaming-bad-config",
                        "Invalid streaming configuration: depth is 0, must be from 1 to 256"},
        LoadFailureCase{"frontend_with_another_input", "streaming-frontend-extra-input",
                        "frontend.ort does not match streaming_config.json: unexpected input chunk_index"},
        LoadFailureCase{"adapter_without_position", "streaming-adapter-one-input",
                        "adapter.ort does not match streaming_config.json: no input named pos_offset"},
        LoadFailureCase{"four_dimensional_cross_kv", "streaming-cross-kv-4d",
                        "cross_kv.ort does not match streaming_config.json: output k_cross has shape [2, 8, any, 16], "
                        "the configuration gives [2, 1, 8, any, 16]"},
        LoadFailureCase{"decoder_with_other_names", "streaming-decoder-wrong-names",
                        "decoder_kv.ort does not match streaming_config.json: no input named out_k_cross"}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

// A copy of the medium kit directory whose configuration is edited, and whose files can
// be replaced.
class EditedKitDir {
 public:
  // Links each kit file under its own name, so the large graphs are not copied and a test can swap
  // single files.
  EditedKitDir() {
    for (const auto& entry : std::filesystem::directory_iterator(model_dir("medium-streaming"))) {
      std::filesystem::create_symlink(entry.path(), dir.path() / entry.path().filename());
    }
  }
  void replace(const std::string& file, const std::string& text) {
    // The link has to go first. Opening it for writing would follow it and overwrite the kit's own
    // file, which other tests load.
    std::filesystem::remove(dir.path() / file);
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // load reads it.
    std::ofstream(dir.path() / file) << text;
  }
  void link(const std::string& file, const std::filesystem::path& target) {
    // create_symlink fails when the name is already taken, and the constructor has taken it.
    std::filesystem::remove(dir.path() / file);
    std::filesystem::create_symlink(target, dir.path() / file);
  }
  std::string path() const { return dir.path().string(); }

 private:
  quillvane::testing_files::TemporaryDirectory dir;
};

TEST(StreamingModelLoadEdited, AConfigurationThatDoesNotMatchTheGraphsFailsTheLoad) {
  const std::string medium = read_text(model_dir("medium-streaming") / "streaming_config.json");
  struct Edit {
    const char* from;
    const char* to;
    const char* reason;
  };
  // Only the configuration changes, while the graphs keep their shapes. A value used by several
  // graphs is reported for the first one checked: decoder_dim for the adapter, though the cross
  // graph reads the memory of that width as well. 4294967385 is 2^32 + 89; cut to 32 bits it would
  // match the graphs and hide the error.
  const Edit edits[] = {
      {"\"c1\": 64", "\"c1\": 65",
       "frontend.ort does not match streaming_config.json: input conv2_buffer has shape [1, 64, 4], the configuration "
       "gives [1, 65, 4]"},
      {"\"encoder_dim\": 96", "\"encoder_dim\": 95",
       "frontend.ort does not match streaming_config.json: output features has shape [1, any, 96], the configuration "
       "gives [1, any, 95]"},
      {"\"decoder_dim\": 128", "\"decoder_dim\": 256",
       "adapter.ort does not match streaming_config.json: output memory has shape [1, any, 128], the configuration "
       "gives [1, any, 256]"},
      {"\"depth\": 2", "\"depth\": 3",
       "cross_kv.ort does not match streaming_config.json: output k_cross has shape [2, 1, 8, any, 16], the "
       "configuration gives [3, 1, 8, any, 16]"},
      {"\"vocab_size\": 89", "\"vocab_size\": 4294967385",
       "Invalid streaming configuration: vocab_size does not fit a 32-bit integer"},
  };
  for (const Edit& edit : edits) {
    // A new directory for each edit, so that an earlier change cannot cause a later error.
    EditedKitDir dir;
    std::string text = medium;
    // Guards the replacement below: if the kit's file were spelled differently, find would return
    // npos and replace would throw.
    ASSERT_NE(text.find(edit.from), std::string::npos) << edit.from;
    text.replace(text.find(edit.from), std::string(edit.from).size(), edit.to);
    dir.replace("streaming_config.json", text);
    EXPECT_EQ(load_error(dir.path()),
              "Failed to load Quillvane streaming models from " + dir.path() + ": " + edit.reason);
  }
}

TEST(StreamingModelLoadEdited, FilesThatAreNotRegularFilesAreRefused) {
  EditedKitDir dir;
  // Reading /dev/zero does not come to an end, so the file type has to be checked before the
  // contents are read. Each link gets its own directory, because the first refusal ends the load
  // and would hide the others.
  dir.link("streaming_config.json", "/dev/zero");
  EXPECT_EQ(load_error(dir.path()), "Failed to load Quillvane streaming models from " + dir.path() +
                                        ": Refusing streaming configuration at " + dir.path() +
                                        "/streaming_config.json: not a regular file");
  EditedKitDir tokenizer_dir;
  tokenizer_dir.link("tokenizer.bin", "/dev/zero");
  EXPECT_EQ(load_error(tokenizer_dir.path()), "Failed to load Quillvane streaming models from " + tokenizer_dir.path() +
                                                  ": Refusing tokenizer file at " + tokenizer_dir.path() +
                                                  "/tokenizer.bin: not a regular file");
  EditedKitDir graph_dir;
  graph_dir.link("encoder.ort", "/dev/zero");
  RunLog log;
  EXPECT_EQ(load_error(graph_dir.path()), "Failed to load Quillvane streaming models from " + graph_dir.path() +
                                              ": Model file " + graph_dir.path() +
                                              "/encoder.ort is not a regular file");
  EXPECT_EQ(log.finish(), "") << "the caller reports the failure";
}

TEST(StreamingModelLoadEdited, ANullDirectoryIsRefused) {
  QuillvaneStreamingModel model(false);
  try {
    model.load(nullptr, "/nonexistent/tokenizer.bin");
    // Reached when load returns normally; without it the test would pass although nothing was
    // refused.
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    // The text lacks the usual "Failed to load" prefix, which names the directory, as there is
    // none to name.
    EXPECT_STREQ(error.what(), "Model directory is null");
  }
}

// The stages in the order in which audio passes through them. The test runs those before the
// defective one normally.
enum class Stage { kFrontend, kEncode, kDecode };

struct DefectCase {
  const char* name;
  const char* kind;
  Stage stage;
  std::string error;
};

void PrintTo(const DefectCase& c, std::ostream* out) { *out << c.name; }

// StreamingModelTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class StreamingModelDefect : public StreamingModelTest, public ::testing::WithParamInterface<DefectCase> {};

// A defective graph fails at its stage with an error saying what is wrong, writes nothing,
// changes nothing in the state that the stage would have changed, and fails the same way
// when tried again.
TEST_P(StreamingModelDefect, FailsAtItsStageAndCanBeRetried) {
  const DefectCase& c = GetParam();
  open(c.kind);
  // Stages before the defective one have to succeed, hence the ASSERTs: a failure there would say
  // nothing about the defect.
  if (c.stage != Stage::kFrontend) {
    ASSERT_NO_THROW(feed(3));
  }
  if (c.stage == Stage::kDecode) {
    ASSERT_NO_THROW(model->encode(&state, false));
  }
  std::vector<float> logits(static_cast<size_t>(model->config().vocab_size));
  // The second attempt reuses the same state, so anything left behind by the first would show in
  // its checks or change its error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RunLog log;
    std::string error;
    switch (c.stage) {
      case Stage::kFrontend:
        error = error_of([&] { model->process_audio_chunk(&state, audio.data(), kChunk); });
        EXPECT_EQ(state.total_features, 0);
        EXPECT_EQ(state.sample_len, 0);
        break;
      case Stage::kEncode:
        error = error_of([&] { model->encode(&state, false); });
        EXPECT_EQ(state.memory_len, 0);
        EXPECT_EQ(state.encoder_frames_emitted, 0);
        break;
      case Stage::kDecode:
        // Done in each attempt, so that self_len is 0 before the step and the check after it shows
        // whether the failed step changed it.
        model->decoder_reset(&state);
        error = error_of([&] { model->decode_step(&state, 1, logits.data()); });
        EXPECT_EQ(state.self_len, 0);
        break;
    }
    const std::string text = log.finish();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(count_of(text, c.error), 0u) << "the caller reports the failure: " << text;
  }
}

// The numbers follow from the 3 chunks fed: 12 frames fill the window, 4 are held back, and 8 are
// due starting at frame 0. An encoder output of 7 frames cannot cover them.
INSTANTIATE_TEST_SUITE_P(Models, StreamingModelDefect,
                         ::testing::Values(DefectCase{
                             "encoder_returns_too_few_frames", "streaming-encoder-misaligned", Stage::kEncode,
                             "The encoder gave 7 frames for a window of 12, too few for 8 new frames after frame 0"}),
                         [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.name); });

}  // namespace
