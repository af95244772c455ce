// Transcription through the C interface with every architecture's kit model, compared with
// the kit's independent numpy reference (whole utterance, no incremental state). Speech is
// fed the way the binding feeds it, 0.5 s at a time with a transcript request after each,
// so a streaming line is encoded chunk by chunk across the requests of its growing segment.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "quillvane-c-api.h"
#include "tests/core/model-kit-fixture.h"
#include "tests/core/speech-fixture.h"

namespace {

using quillvane::testing_kit::NumberedTokenDir;
using quillvane::testing_kit::ReferenceDecoding;

constexpr int kRate = 48000;
constexpr size_t kStep = kRate / 2;

struct Update {
  int64_t samples;  // 16 kHz samples of the segment when the line was transcribed
  bool complete;
  std::string text;
};

struct Line {
  std::vector<Update> updates;
  std::vector<float> audio;  // the segment's audio at the last update
};

const std::vector<float>& speech() {
  static const std::vector<float> audio = [] {
    std::vector<float> samples =
        quillvane::testing_speech::synthesise(quillvane::testing_speech::three_sentences(), kRate).samples;
    samples.resize((samples.size() / kStep + 2) * kStep, 0.0f);  // whole requests, ending in silence
    return samples;
  }();
  return audio;
}

// Streams the speech through the C interface and records every transcription of every line.
std::vector<Line> stream_speech(const std::string& dir, uint32_t arch) {
  const transcriber_option_t options[] = {{"identify_speakers", "false"}};
  const int32_t t = quillvane_load_transcriber_from_files(dir.c_str(), arch, options, 1, QUILLVANE_HEADER_VERSION);
  EXPECT_GE(t, 0) << dir;
  if (t < 0) return {};
  const int32_t s = quillvane_create_stream(t, 0);
  EXPECT_EQ(quillvane_start_stream(t, s), 0);
  std::map<uint64_t, size_t> index;
  std::vector<Line> lines;
  transcript_t* out = nullptr;
  const std::vector<float>& audio = speech();
  for (size_t at = 0; at < audio.size(); at += kStep) {
    EXPECT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data() + at, kStep, kRate, 0), 0);
    EXPECT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
    for (uint64_t i = 0; i < out->line_count; ++i) {
      const transcript_line_t& l = out->lines[i];
      if (!l.is_updated) continue;
      if (index.emplace(l.id, lines.size()).second) lines.emplace_back();
      Line& line = lines[index[l.id]];
      line.updates.push_back(
          {static_cast<int64_t>(l.audio_data_count), l.is_complete != 0, l.text ? l.text : "(null)"});
      line.audio.assign(l.audio_data, l.audio_data + l.audio_data_count);
    }
  }
  quillvane_free_transcriber(t);
  return lines;
}

// Checks every transcription of every line against the reference decoding of the same
// prefix of the line's audio; `expected` gives the text the engine must show for it.
void check_lines(const std::vector<Line>& lines, const std::filesystem::path& kit_dir,
                 const std::function<std::string(const ReferenceDecoding&)>& expected) {
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    const Line& line = lines[i];
    ASSERT_TRUE(line.updates.back().complete);
    std::vector<int64_t> counts;
    for (const Update& u : line.updates) counts.push_back(u.samples);
    ASSERT_GT(counts.size(), 1u) << "the segment grows across requests";
    const std::vector<ReferenceDecoding> reference =
        quillvane::testing_kit::reference_decode(kit_dir, line.audio, counts);
    ASSERT_EQ(reference.size(), counts.size());
    for (size_t j = 0; j < counts.size(); ++j) {
      SCOPED_TRACE("request " + std::to_string(j) + " of " + std::to_string(counts[j]) + " samples");
      EXPECT_EQ(line.updates[j].complete, j + 1 == counts.size());
      EXPECT_TRUE(quillvane::testing_kit::is_utf8(line.updates[j].text));
      EXPECT_EQ(line.updates[j].text, expected(reference[j]));
    }
    EXPECT_FALSE(line.updates.back().text.empty());
  }
}

struct Architecture {
  const char* kind;
  uint32_t arch;
};

void PrintTo(const Architecture& a, std::ostream* os) { *os << a.kind; }

std::string architecture_name(const ::testing::TestParamInfo<Architecture>& info) {
  std::string name = info.param.kind;
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

class TranscriptionReference : public ::testing::TestWithParam<Architecture> {};
class TranscriptionEndOfText : public ::testing::TestWithParam<Architecture> {};

// The kit's own vocabulary: the texts, valid UTF-8, are the reference's texts.
TEST_P(TranscriptionReference, LinesShowTheReferenceText) {
  ASSERT_FALSE(speech().empty());
  const auto kit_dir = quillvane::testing_kit::model_dir(GetParam().kind);
  check_lines(stream_speech(kit_dir.string(), GetParam().arch), kit_dir,
              [](const ReferenceDecoding& r) { return r.text; });
}

// A vocabulary that spells every token id, start and end tokens included: the engine
// decodes exactly the reference's tokens, stops where the reference stops, and never
// decodes more than the token limit of the segment's length.
TEST_P(TranscriptionReference, EveryRequestDecodesTheReferenceTokens) {
  ASSERT_FALSE(speech().empty());
  const auto kit_dir = quillvane::testing_kit::model_dir(GetParam().kind);
  const NumberedTokenDir numbered(kit_dir);
  check_lines(stream_speech(numbered.path().string(), GetParam().arch), kit_dir, [&](const ReferenceDecoding& r) {
    EXPECT_LE(r.tokens.empty() ? 0 : static_cast<int64_t>(r.tokens.size()) - 1, r.limit);
    return numbered.text_of(r.tokens);
  });
}

// Models whose decoder gives the end-of-text token at once: every decoding is the start
// token and the end token, nothing after it.
TEST_P(TranscriptionEndOfText, DecodingStopsAtTheEndToken) {
  ASSERT_FALSE(speech().empty());
  const NumberedTokenDir numbered(quillvane::testing_kit::model_dir(GetParam().kind));
  const std::vector<Line> lines = stream_speech(numbered.path().string(), GetParam().arch);
  ASSERT_EQ(lines.size(), 3u);
  for (const Line& line : lines) {
    for (const Update& update : line.updates) {
      if (!update.complete && update.text.empty()) continue;  // nothing encoded yet
      EXPECT_EQ(update.text, NumberedTokenDir::text_of({1, 2})) << update.samples << " samples";
    }
    EXPECT_TRUE(line.updates.back().complete);
  }
}

INSTANTIATE_TEST_SUITE_P(Kit, TranscriptionEndOfText,
                         ::testing::Values(Architecture{"tiny-ends-at-once", QUILLVANE_MODEL_ARCH_TINY},
                                           Architecture{"streaming-ends-at-once",
                                                        QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING}),
                         architecture_name);

INSTANTIATE_TEST_SUITE_P(Kit, TranscriptionReference,
                         ::testing::Values(Architecture{"tiny", QUILLVANE_MODEL_ARCH_TINY},
                                           Architecture{"base", QUILLVANE_MODEL_ARCH_BASE},
                                           Architecture{"tiny-streaming", QUILLVANE_MODEL_ARCH_TINY_STREAMING},
                                           Architecture{"base-streaming", QUILLVANE_MODEL_ARCH_BASE_STREAMING},
                                           Architecture{"small-streaming", QUILLVANE_MODEL_ARCH_SMALL_STREAMING},
                                           Architecture{"medium-streaming", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING}),
                         architecture_name);

}  // namespace
