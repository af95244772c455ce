// The speaker-embedding model compiled into the library: loading, input padding, failures,
// and whether its embeddings tell real (synthesised) voices apart.
#include "core/speaker-embedding-model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <numeric>
#include <string>
#include <vector>

#include "core/online-clusterer.h"
#include "tests/core/speech-fixture.h"

namespace quillvane {
namespace {

using testing_speech::Utterance;

// The 0.3 s pause adds 4800 zero samples after the sentence at 16 kHz, so tests that use this
// audio embed that silence too.
std::vector<float> speech(const std::string& voice, int pitch, const std::string& text) {
  return testing_speech::synthesise({Utterance{text, voice, pitch, 0.3}}, 16000).samples;
}

// Both statics are built on the first call, so the tests of this process share one loaded model.
// If the load throws, `loaded` stays uninitialised and the next call tries the load again.
SpeakerEmbeddingModel& loaded_model() {
  static SpeakerEmbeddingModel model(false);
  static const bool loaded = [] {
    model.load_from_memory(SpeakerEmbeddingModel::embedded_model_data(), SpeakerEmbeddingModel::embedded_model_size());
    return true;
  }();
  EXPECT_TRUE(loaded);
  return model;
}

std::vector<float> embed(const std::vector<float>& audio) {
  return loaded_model().calculate_embedding(audio.data(), audio.size());
}

// The text of the error a call raises, checking that it wrote nothing; "no error" when it
// raises none.
template <typename Call>
std::string error_of(Call call) {
  std::string error = "no error";
  ::testing::internal::CaptureStderr();
  // Catching here lets the capture be closed below even when the call throws. Only exceptions
  // derived from std::exception are handled.
  try {
    call();
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  return error;
}

// `copies` is how many whole repetitions of `count` samples must end before sample 80000: 30000
// gives 2, as a third would end at 90000.
struct PaddingCase {
  size_t count;
  size_t copies;
};

void PrintTo(const PaddingCase& c, std::ostream* out) { *out << c.count << " samples"; }

class SpeakerEmbeddingPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(SpeakerEmbeddingPadding, RepeatsWholeCopiesThatEndBeforeFiveSeconds) {
  const PaddingCase& c = GetParam();
  std::vector<float> audio(c.count);
  // Counting from 1 gives each sample its own non-zero value, so a shifted copy or a misplaced
  // zero shows up. Floats hold integers of this size exactly, which the exact comparison needs.
  std::iota(audio.begin(), audio.end(), 1.0f);
  const std::vector<float> input = SpeakerEmbeddingModel::padded_input(audio.data(), audio.size());
  ASSERT_EQ(input.size(), 80000u);
  for (size_t i = 0; i < input.size(); ++i) {
    // With `count` 0 the condition is false at once, so the modulo by zero is not evaluated.
    const float expected = i < c.copies * c.count ? audio[i % c.count] : 0.0f;
    ASSERT_EQ(input[i], expected) << "sample " << i;
  }
}

// 40000 expects one copy because a second would end exactly at 80000, not before it; for the same
// reason a single sample is repeated 79999 times and the last position stays zero.
INSTANTIATE_TEST_SUITE_P(Lengths, SpeakerEmbeddingPadding,
                         ::testing::Values(PaddingCase{30000, 2}, PaddingCase{40000, 1}, PaddingCase{79999, 1},
                                           PaddingCase{16000, 4}, PaddingCase{1, 79999}, PaddingCase{0, 0}),
                         [](const auto& info) { return std::to_string(info.param.count) + "Samples"; });

TEST(SpeakerEmbeddingModel, EmbeddedImageGivesFiveHundredTwelveValues) {
  ASSERT_GT(SpeakerEmbeddingModel::embedded_model_size(), 0u);
  const std::vector<float> audio = speech("en-us+m3", 40, "Please send the slides to everyone before Friday.");
  ASSERT_FALSE(audio.empty());
  const std::vector<float> embedding = embed(audio);
  ASSERT_EQ(embedding.size(), 512u);
  float norm = 0.0f;
  for (float v : embedding) {
    ASSERT_TRUE(std::isfinite(v));
    norm += v * v;
  }
  // An all-zero embedding would have no direction, and cosine distance needs one.
  EXPECT_GT(norm, 0.0f);
}

// Exact equality requires that calculate_embedding pads short audio just as padded_input does and
// leaves a full 80000-sample input unchanged.
TEST(SpeakerEmbeddingModel, ShortAudioIsEmbeddedAsItsPaddedInput) {
  const std::vector<float> audio = speech("en-gb-x-rp+f2", 62, "Thank you.");
  ASSERT_FALSE(audio.empty());
  ASSERT_LT(audio.size(), 80000u);
  const std::vector<float> padded = SpeakerEmbeddingModel::padded_input(audio.data(), audio.size());
  EXPECT_EQ(embed(audio), embed(padded));
}

TEST(SpeakerEmbeddingModel, FailuresRaiseWhatIsWrongAndWriteNothing) {
  const std::vector<float> audio(80000, 0.1f);
  const std::vector<uint8_t> garbage(4096, 0x5a);
  SpeakerEmbeddingModel broken(false);
  // rfind with position 0 returns 0 only when the message starts with this prefix; whatever
  // follows it is left open.
  EXPECT_EQ(error_of([&] {
              broken.load_from_memory(garbage.data(), garbage.size());
            }).rfind("Failed to load a model from memory: ", 0),
            0u);
  // The failed load must leave the model unloaded, since the next check expects the not-loaded
  // error from the same object.
  EXPECT_FALSE(broken.is_loaded());
  EXPECT_EQ(error_of([&] { broken.calculate_embedding(audio.data(), audio.size()); }),
            "The speaker embedding model is not loaded");
}

// Two sentences from each of four voices (two male, two female, different accents and
// pitches): each voice's two sentences are within the clusterer's default threshold of each
// other and nearer to each other than to any sentence of another voice; voices of different
// sexes are beyond the threshold.
TEST(SpeakerEmbeddingModel, TellsVoicesApart) {
  struct Voice {
    const char* name;
    int pitch;
    bool female;
  };
  const Voice voices[] = {
      {"en-us+m3", 40, false}, {"en+m7", 55, false}, {"en-gb-x-rp+f2", 62, true}, {"en-gb-scotland+f4", 72, true}};
  const char* texts[] = {"The quarterly numbers look better than we expected this time.",
                         "We will meet again next week to review the plan with the whole team."};
  // Indexed by voice, then sentence, then embedding value.
  std::vector<std::vector<std::vector<float>>> embeddings;
  for (const Voice& v : voices) {
    embeddings.emplace_back();
    for (const char* text : texts) embeddings.back().push_back(embed(speech(v.name, v.pitch, text)));
  }
  const float threshold = 0.6f;
  for (size_t a = 0; a < embeddings.size(); ++a) {
    SCOPED_TRACE(voices[a].name);
    const float own = cosine_distance(embeddings[a][0], embeddings[a][1]);
    EXPECT_LT(own, threshold);
    // Ordered pairs are visited, so two voices are compared twice, once against each one's own
    // distance. Each voice gets 3 × 4 = 12 comparisons.
    for (size_t b = 0; b < embeddings.size(); ++b) {
      if (b == a) continue;
      for (size_t i = 0; i < 2; ++i) {
        for (size_t j = 0; j < 2; ++j) {
          const float other = cosine_distance(embeddings[a][i], embeddings[b][j]);
          EXPECT_GT(other, own) << "against " << voices[b].name;
          // Voices of the same sex may lie within the threshold; they only have to be farther
          // apart than the voice's own two sentences.
          if (voices[a].female != voices[b].female) {
            EXPECT_GT(other, threshold) << "against " << voices[b].name;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillvane
