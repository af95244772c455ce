// The kit's converted models, run through ONNX Runtime the way the engine drives them, against
// the kit's numpy reference: the streaming graphs chunk by chunk across the requests of a
// growing segment (carried frontend state, encoder windows, self cache, cross keys/values),
// the non-streaming encoder and merged decoder step by step. Also checks every graph's
// interface and what is wrong with each defective variant.

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/case-name.h"
#include "tests/tools/kit-ort.h"
#include "tests/tools/kit-segment-runner.h"
#include "tests/tools/kit-streaming-runner.h"

namespace {

using quillvane_test::KitModel;
using quillvane_test::SegmentRunner;
using quillvane_test::StreamingRunner;

// Compares tokens decoded by the C++ runners with those printed by a Python script for the same
// audio, and checks the models' graphs directly. speech_like() makes the audio from a seed,
// reference() hands it to the script through a temporary file and parses one Reference per output
// line, and the parameterized tests then run the same samples through a runner and compare. The
// interface tests skip the audio: ports() turns a loaded graph's inputs or outputs into Port
// values that are compared with literals and configuration values. The tests of defective variants
// expect a particular wrong count, name, shape, return code or exception, so those model
// directories have to stay defective in just that way.
const std::string kModels = QUILLVANE_MODELS_DIR;

// Voiced syllables with gliding pitch and moving formants, pauses between: speech-like audio.
std::vector<float> speech_like(double seconds, uint32_t seed) {
  // Unsigned arithmetic wraps, so one seed gives the same number sequence on every run. All calls
  // of uniform() below advance this one state; adding, removing or reordering a call changes all
  // the audio after it.
  uint32_t state = seed * 2654435761u + 1;
  auto uniform = [&state](double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    // The low 8 bits are dropped and the upper 24 are scaled by 2^24, so the result reaches lo but
    // stays below hi.
    return lo + (hi - lo) * (state >> 8) / double(1u << 24);
  };
  std::vector<float> out(static_cast<size_t>(seconds * 16000), 0.0f);
  // The first syllable starts after 0.1 s (1,600 samples at 16 kHz); audio no longer than that
  // holds only the noise added at the end.
  size_t pos = 1600;
  while (pos < out.size()) {
    size_t length = static_cast<size_t>(uniform(0.12, 0.3) * 16000);
    double f0 = uniform(90, 220), glide = uniform(-0.3, 0.3);
    std::array<double, 3> formants = {uniform(250, 900), uniform(800, 2200), uniform(2000, 3200)};
    double phase = 0;
    for (size_t i = 0; i < length && pos + i < out.size(); ++i) {
      double t = double(i) / length;
      // The phase is summed sample by sample because the pitch glides; computing it as frequency
      // times time would give the wrong pitch as soon as the frequency changes.
      phase += 2 * std::numbers::pi * f0 * (1 + glide * t) / 16000;
      double voice = 0;
      // 24 harmonics stay below the 8,000 Hz that 16 kHz audio can carry: the highest pitch is 220
      // * 1.3 = 286 Hz, and 24 * 286 = 6,864 Hz.
      for (int h = 1; h < 25; ++h) {
        double freq = h * f0 * (1 + glide * t), gain = 0.02;
        // Each formant adds a bell curve 150 Hz wide, so harmonics near one stand out, while the
        // 0.02 keeps those far from all three audible.
        for (double f : formants) gain += std::exp(-std::pow((freq - f) / 150.0, 2));
        voice += gain * std::sin(h * phase) / h;
      }
      // The squared sine starts each syllable at zero and brings it back towards zero, so its
      // edges do not click. Only a syllable cut off by the end of the buffer stops without fading.
      out[pos + i] += static_cast<float>(0.1 * std::pow(std::sin(std::numbers::pi * t), 2) * voice);
    }
    // The next syllable starts after this one and a pause of 320 to 4,000 samples, so syllables
    // never overlap and the loop always moves on.
    pos += length + static_cast<size_t>(uniform(0.02, 0.25) * 16000);
  }
  // Noise goes over the pauses too, so they are quiet but not digital zeros.
  for (float& x : out) x += static_cast<float>(uniform(-0.003, 0.003));
  return out;
}

// What the script reports for one prefix of the audio. A number whose key is missing is parsed as
// -1, and a missing token list as an empty one.
struct Reference {
  size_t samples = 0;
  std::vector<int64_t> tokens;
  int frames = 0;
  int limit = 0;
};

// Matches the key only with exactly one space between the colon and the bracket. For "tokens": [1,
// 5, 2] the loop reads a number and then its separator until the separator is the closing bracket,
// giving 1, 5, 2; an empty list fails at the first number and gives no values.
std::vector<int64_t> parse_ints(const std::string& line, const std::string& key) {
  std::vector<int64_t> values;
  size_t at = line.find("\"" + key + "\": [");
  if (at == std::string::npos) return values;
  std::istringstream in(line.substr(line.find('[', at) + 1));
  int64_t v;
  char sep;
  while (in >> v) {
    values.push_back(v);
    if (!(in >> sep) || sep == ']') break;
  }
  return values;
}

// The 4 covers the two quotes, the colon and the space around the key; std::stoi then stops at the
// first character after the digits.
int parse_int(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 4));
}

// Runs reference.py over the prefixes `counts` of `audio` as one growing segment.
std::vector<Reference> reference(const std::string& kind, const std::vector<float>& audio,
                                 const std::vector<size_t>& counts) {
  // The process id and the kind keep test processes running at the same time, and different
  // models, from overwriting each other's audio.
  auto path = std::filesystem::temp_directory_path() /
              ("quillvane-kit-audio-" + std::to_string(::getpid()) + "-" + kind + ".f32");
  {
    // The inner block closes the file, and so flushes it, before the script opens it. The samples
    // are written as raw floats without a header.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(audio.data()), audio.size() * sizeof(float));
  }
  std::string growing;
  for (size_t n : counts) growing += (growing.empty() ? "" : ",") + std::to_string(n);
  // The kind is appended to kModels with nothing between them, here and in the tests, so
  // QUILLVANE_MODELS_DIR has to end with a slash.
  std::string command = std::string(QUILLVANE_PYTHON) + " " + QUILLVANE_MODEL_KIT_DIR + "/reference.py --model-dir " +
                        kModels + kind + " " + path.string() + " --growing " + growing;
  std::vector<Reference> out;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  std::array<char, 4096> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) text += buffer.data();
  // An EXPECT, because gtest's ASSERT macros need a function that returns void. If the script
  // cannot start, -1 is compared and the list stays empty; the callers' ASSERT on the number of
  // entries then ends the test.
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
  std::filesystem::remove(path);
  std::istringstream lines(text);
  // Every line on standard output becomes an entry, so an extra line printed by the script would
  // break the callers' count.
  for (std::string line; std::getline(lines, line);) {
    out.push_back({static_cast<size_t>(parse_int(line, "samples")), parse_ints(line, "tokens"),
                   parse_int(line, "frames"), parse_int(line, "limit")});
  }
  return out;
}

class StreamingKit : public testing::TestWithParam<const char*> {};

// Requests of a growing segment as the transcriber makes them: only new whole chunks are fed,
// the look-ahead frames wait, and every request decodes from scratch with its token limit;
// the completed line ends in silence.
TEST_P(StreamingKit, GrowingSegmentDecodesLikeTheReference) {
  const std::string kind = GetParam();
  auto audio = speech_like(3.4, 7);
  // Requests every 0.3 s, as a transcriber asks while a line grows, then the completed line.
  std::vector<size_t> counts;
  // For 54,400 samples this gives 7000, 11800 and so on up to 50200, and the full length follows
  // as the eleventh request. None is a multiple of 1,280, so every request leaves a partial chunk:
  // 7,000 samples are 5 chunks and 600 samples over.
  for (size_t n = 7000; n < audio.size(); n += 4800) counts.push_back(n);
  counts.push_back(audio.size());
  auto expected = reference(kind, audio, counts);
  ASSERT_EQ(expected.size(), counts.size());

  // The completed line's last partial chunk is fed with the 200 ms of silence that closes it,
  // in whole 1,280-sample chunks.
  constexpr size_t kChunk = 1280, kClosingSilence = 3200;
  std::vector<float> closed(audio);
  // Rounds up to whole chunks so that none of the silence is cut: (54400 + 3200 + 1279) / 1280 is
  // 45 in integer division, and 45 chunks are 57,600 samples.
  closed.resize((audio.size() + kClosingSilence + kChunk - 1) / kChunk * kChunk, 0.0f);
  // One runner serves all requests, because the state it carries from one to the next is part of
  // what is tested.
  StreamingRunner runner(kModels + kind);
  for (size_t i = 0; i < counts.size(); ++i) {
    bool final = i + 1 == counts.size();
    if (final) {
      // Each call passes the audio from its beginning, not just the new part. The closed copy
      // begins with the same samples, so it continues what was fed before.
      runner.feed(closed.data(), closed.size());
    } else {
      runner.feed(audio.data(), counts[i]);
    }
    ASSERT_EQ(runner.encode(final), 0);
    EXPECT_EQ(runner.memory_len(), expected[i].frames) << "request " << i;
    // The count is that of the real audio, without the closing silence even for the last request,
    // since the token limit depends on it.
    auto tokens = runner.decode(counts[i]);
    EXPECT_EQ(tokens, expected[i].tokens) << "request " << i << " of " << counts[i] << " samples";
  }
}

// The two defective decoders belong here as well: they too must give the reference's tokens. Their
// exact end states are checked in the next test.
INSTANTIATE_TEST_SUITE_P(Models, StreamingKit,
                         testing::Values("tiny-streaming", "base-streaming", "small-streaming", "medium-streaming",
                                         "streaming-never-ends", "streaming-ends-at-once"),
                         quillvane::test::NameOfText());

TEST(ModelKit, StreamingEndStatesOfTheDefectiveDecoders) {
  auto audio = speech_like(1.0, 3);
  StreamingRunner never(kModels + "streaming-never-ends");
  never.feed(audio.data(), audio.size());
  ASSERT_EQ(never.encode(true), 0);
  auto tokens = never.decode(audio.size());
  EXPECT_EQ(tokens.size(), 8u);  // the start token and the budget of 7 for one second
  // Token 2 is the end token (eos_id), so its absence shows that only the budget stopped the
  // decoding.
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), 2), 0);

  StreamingRunner once(kModels + "streaming-ends-at-once");
  once.feed(audio.data(), audio.size());
  ASSERT_EQ(once.encode(true), 0);
  // The start token 1 followed directly by the end token, which the result includes.
  EXPECT_EQ(once.decode(audio.size()), (std::vector<int64_t>{1, 2}));
}

// The cache dimensions are handed to SegmentRunner's constructor along with the directory, so they
// have to fit the model in it.
struct SegmentCase {
  const char* kind;
  int layers, heads, head_dim;
};

// gtest finds this by argument type, so it must stay in the namespace of SegmentCase; a failing
// case is then shown by its name instead of its bytes.
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.kind; }

class NonStreamingKit : public testing::TestWithParam<SegmentCase> {};

TEST_P(NonStreamingKit, SegmentDecodesLikeTheReference) {
  const SegmentCase c = GetParam();
  auto audio = speech_like(2.2, 11);
  auto expected = reference(c.kind, audio, {audio.size()});
  ASSERT_EQ(expected.size(), 1u);
  SegmentRunner runner(kModels + c.kind, c.layers, c.heads, c.head_dim);
  EXPECT_EQ(runner.transcribe(audio), expected[0].tokens);
}

// The dimensions are repeated in NonStreamingGraphsHaveTheEngineInterface, which checks them
// against the graphs; change both together. gtest allows no hyphens in test names, hence the name
// generator.
INSTANTIATE_TEST_SUITE_P(Models, NonStreamingKit,
                         testing::Values(SegmentCase{"tiny", 6, 8, 36}, SegmentCase{"tiny-mask", 6, 8, 36},
                                         SegmentCase{"base", 8, 8, 52}, SegmentCase{"base-mask", 8, 8, 52},
                                         SegmentCase{"tiny-never-ends", 6, 8, 36},
                                         SegmentCase{"tiny-ends-at-once", 6, 8, 36}),
                         [](const auto& info) { return quillvane::test::caseName(info.param.kind); });

// One graph input or output: name, element type and dimensions (-1 where they vary).
struct Port {
  std::string name;
  ONNXTensorElementDataType type;
  std::vector<int64_t> dims;
  // Compares name, type and dimensions, so comparing two lists of ports also checks their order.
  bool operator==(const Port&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Port& p) {
  out << p.name << " type " << p.type << " [";
  for (int64_t d : p.dims) out << d << " ";
  return out << "]";
}

std::vector<Port> ports(const KitModel& model, bool inputs) {
  std::vector<Port> out;
  auto names = model.names(inputs);
  for (size_t i = 0; i < names.size(); ++i) {
    auto info = inputs ? model.session.GetInputTypeInfo(i) : model.session.GetOutputTypeInfo(i);
    // This is a view into info, which therefore has to live in a variable of its own until the
    // shape has been read.
    auto tensor = info.GetTensorTypeAndShapeInfo();
    out.push_back({names[i], tensor.GetElementType(), tensor.GetShape()});
  }
  return out;
}

constexpr auto kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr auto kInt64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
constexpr auto kBool = ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;

TEST(ModelKit, StreamingGraphsHaveTheEngineInterface) {
  for (const char* kind : {"tiny-streaming", "base-streaming", "small-streaming", "medium-streaming"}) {
    SCOPED_TRACE(kind);
    const std::string dir = kModels + kind;
    const std::string config = quillvane_test::read_text(dir + "/streaming_config.json");
    auto c = [&config](const char* key) { return int64_t(quillvane_test::config_value(config, key)); };
    EXPECT_EQ(c("bos_id"), 1);
    EXPECT_EQ(c("eos_id"), 2);
    EXPECT_EQ(c("max_seq_len"), 448);
    EXPECT_EQ(c("total_lookahead") % c("depth"), 0);
    const int64_t d = c("depth"), h = c("nheads"), hd = c("head_dim"), e = c("encoder_dim"), dd = c("decoder_dim");
    // Every streaming cache has this five-dimensional shape; only the fourth dimension, the
    // length, varies.
    const std::vector<int64_t> cache = {d, 1, h, -1, hd};
    KitModel frontend(dir + "/frontend.ort", true), encoder(dir + "/encoder.ort", true),
        adapter(dir + "/adapter.ort", true), cross_kv(dir + "/cross_kv.ort", true),
        decoder(dir + "/decoder_kv.ort", true);
    EXPECT_EQ(ports(frontend, true), (std::vector<Port>{{"audio_chunk", kFloat, {1, -1}},
                                                        {"sample_buffer", kFloat, {1, 79}},
                                                        {"sample_len", kInt64, {1}},
                                                        {"conv1_buffer", kFloat, {1, c("d_model_frontend"), 4}},
                                                        {"conv2_buffer", kFloat, {1, c("c1"), 4}},
                                                        {"frame_count", kInt64, {1}}}));
    // Each state output has the type and shape of the input it is named after, so it can be fed
    // straight back with the next chunk.
    EXPECT_EQ(ports(frontend, false), (std::vector<Port>{{"features", kFloat, {1, -1, e}},
                                                         {"sample_buffer_out", kFloat, {1, 79}},
                                                         {"sample_len_out", kInt64, {1}},
                                                         {"conv1_buffer_out", kFloat, {1, c("d_model_frontend"), 4}},
                                                         {"conv2_buffer_out", kFloat, {1, c("c1"), 4}},
                                                         {"frame_count_out", kInt64, {1}}}));
    EXPECT_EQ(ports(encoder, true), (std::vector<Port>{{"features", kFloat, {1, -1, e}}}));
    EXPECT_EQ(ports(encoder, false), (std::vector<Port>{{"encoded", kFloat, {1, -1, e}}}));
    EXPECT_EQ(ports(adapter, true), (std::vector<Port>{{"encoded", kFloat, {1, -1, e}}, {"pos_offset", kInt64, {1}}}));
    EXPECT_EQ(ports(adapter, false), (std::vector<Port>{{"memory", kFloat, {1, -1, dd}}}));
    EXPECT_EQ(ports(cross_kv, true), (std::vector<Port>{{"memory", kFloat, {1, -1, dd}}}));
    EXPECT_EQ(ports(cross_kv, false), (std::vector<Port>{{"k_cross", kFloat, cache}, {"v_cross", kFloat, cache}}));
    // The decoder takes the cross cache as out_k_cross and out_v_cross, although cross_kv produces
    // it as k_cross and v_cross. Passing names through from one graph to the other would fail.
    EXPECT_EQ(ports(decoder, true), (std::vector<Port>{{"token", kInt64, {1, -1}},
                                                       {"k_self", kFloat, cache},
                                                       {"v_self", kFloat, cache},
                                                       {"out_k_cross", kFloat, cache},
                                                       {"out_v_cross", kFloat, cache}}));
    EXPECT_EQ(ports(decoder, false), (std::vector<Port>{{"logits", kFloat, {1, -1, c("vocab_size")}},
                                                        {"out_k_self", kFloat, cache},
                                                        {"out_v_self", kFloat, cache}}));
  }
}

TEST(ModelKit, NonStreamingGraphsHaveTheEngineInterface) {
  for (const SegmentCase c : {SegmentCase{"tiny", 6, 8, 36}, SegmentCase{"tiny-mask", 6, 8, 36},
                              SegmentCase{"base", 8, 8, 52}, SegmentCase{"base-mask", 8, 8, 52}}) {
    SCOPED_TRACE(c.kind);
    const bool mask = std::string(c.kind).ends_with("-mask");
    KitModel encoder(kModels + c.kind + "/encoder_model.ort", false);
    KitModel decoder(kModels + c.kind + "/decoder_model_merged.ort", false);
    auto enc_in = ports(encoder, true);
    // An ASSERT, because the second input is indexed below when there is a mask.
    ASSERT_EQ(enc_in.size(), mask ? 2u : 1u);
    EXPECT_EQ(enc_in[0].type, kFloat);
    EXPECT_EQ(enc_in[0].dims, (std::vector<int64_t>{1, -1}));
    if (mask) {
      EXPECT_EQ(enc_in[1].type, kInt64);
    }
    EXPECT_EQ(ports(encoder, false).at(0).type, kFloat);

    // Keyed by name, so unlike in the streaming test the order of the decoder's ports does not
    // matter.
    std::map<std::string, Port> in;
    for (const Port& p : ports(decoder, true)) in.emplace(p.name, p);
    // Each layer has a key and a value for both the decoder and the encoder cache, plus three
    // other inputs and perhaps the mask: 4 * 6 + 3 = 27 for tiny, 28 for tiny-mask.
    EXPECT_EQ(in.size(), size_t(4 * c.layers + (mask ? 4 : 3)));
    EXPECT_EQ(in.at("input_ids").type, kInt64);
    EXPECT_EQ(in.at("encoder_hidden_states").type, kFloat);
    EXPECT_EQ(in.at("use_cache_branch"), (Port{"use_cache_branch", kBool, {1}}));
    EXPECT_EQ(in.count("encoder_attention_mask"), mask ? 1u : 0u);
    auto out = ports(decoder, false);
    EXPECT_EQ(out.at(0).type, kFloat);
    std::map<std::string, Port> present;
    for (const Port& p : out) present.emplace(p.name, p);
    for (int i = 0; i < c.layers; ++i) {
      for (std::string part : {".decoder.", ".encoder."}) {
        for (std::string kind : {"key", "value"}) {
          std::string name = std::to_string(i) + part + kind;
          // Every past input needs a present output with the same suffix and shape, for example
          // past_key_values.0.decoder.key and present.0.decoder.key. A missing name makes at()
          // throw, which fails the test.
          EXPECT_EQ(in.at("past_key_values." + name).dims, (std::vector<int64_t>{1, c.heads, -1, c.head_dim}));
          EXPECT_EQ(present.at("present." + name).dims, (std::vector<int64_t>{1, c.heads, -1, c.head_dim}));
        }
      }
    }
  }
}

// The session lasts only for this call; the names are copies and outlive it.
std::vector<std::string> input_names(const std::string& path) { return KitModel(path, false).names(true); }

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(ModelKit, DefectiveNonStreamingVariantsBreakTheirContract) {
  auto decoder = [](const char* kind) { return input_names(kModels + kind + "/decoder_model_merged.ort"); };
  auto encoder = [](const char* kind) { return input_names(kModels + kind + "/encoder_model.ort"); };
  // Six layers give 27 inputs without a mask and 28 with one, so 29 fits neither.
  EXPECT_EQ(decoder("tiny-bad-input-count").size(), 29u);
  EXPECT_EQ(encoder("tiny-mask-encoder-only").size(), 2u);
  EXPECT_FALSE(contains(decoder("tiny-mask-encoder-only"), "encoder_attention_mask"));
  EXPECT_EQ(encoder("tiny-mask-decoder-only").size(), 1u);
  EXPECT_TRUE(contains(decoder("tiny-mask-decoder-only"), "encoder_attention_mask"));
  auto renamed = decoder("tiny-bad-cache-names");
  // The count is the correct 27, so only a look at the names reveals this variant.
  EXPECT_EQ(renamed.size(), 27u);
  EXPECT_FALSE(contains(renamed, "past_key_values.0.decoder.key"));
  EXPECT_TRUE(contains(renamed, "past_key_values.0.self.key"));
  EXPECT_EQ(encoder("tiny-encoder-three-inputs").size(), 3u);
}

TEST(ModelKit, DefectiveStreamingVariantsBreakTheirContract) {
  auto audio = speech_like(0.5, 5);
  // Feeds 8,000 samples, which hold 6 whole chunks, so the frontend has work to do before encode()
  // is called.
  auto fed = [&audio](const char* kind) {
    auto runner = std::make_unique<StreamingRunner>(kModels + kind);
    runner->feed(audio.data(), audio.size());
    return runner;
  };
  EXPECT_THROW(fed("streaming-frontend-extra-input"), Ort::Exception);
  EXPECT_THROW(fed("streaming-adapter-one-input")->encode(true), Ort::Exception);
  // The misaligned encoder is reported through the return value, not by an exception like the
  // variants above.
  EXPECT_EQ(fed("streaming-encoder-misaligned")->encode(true), 1);
  auto wrong_names = fed("streaming-decoder-wrong-names");
  // Encoding must succeed first, so that the exception expected next can only come from decoding.
  ASSERT_EQ(wrong_names->encode(true), 0);
  EXPECT_THROW(wrong_names->decode(audio.size()), Ort::Exception);

  KitModel cross_kv(kModels + "streaming-cross-kv-4d/cross_kv.ort", true);
  // The tensor made from this vector uses its memory without copying, so the vector must live
  // until Run() returns.
  std::vector<float> memory(3 * 128, 0.5f);
  std::vector<Ort::Value> inputs;
  inputs.push_back(quillvane_test::tensor(memory, {1, 3, 128}));
  const char* in_name = "memory";
  const char* out_names[] = {"k_cross", "v_cross"};
  auto out = cross_kv.session.Run(Ort::RunOptions{nullptr}, &in_name, inputs.data(), 1, out_names, 2);
  // The 3 is the number of memory frames passed in. The regular graphs have a dimension of 1 after
  // the first, which is absent here.
  EXPECT_EQ(quillvane_test::shape_of(out[0]), (std::vector<int64_t>{2, 8, 3, 16}));

  auto config = quillvane_test::read_text(kModels + "streaming-bad-config/streaming_config.json");
  // config_value() gives 0 both for a missing key and for a value that does not start with a
  // number; decoder_dim still reads as 128, so the rest of the file is usable.
  EXPECT_EQ(quillvane_test::config_value(config, "depth"), 0);
  EXPECT_EQ(quillvane_test::config_value(config, "decoder_dim"), 128);
}

}  // namespace
