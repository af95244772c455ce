// Two streams of one transcriber that talk at the same time, with the streaming model:
// each request encodes only the audio that arrived since the previous one, whichever
// stream spoke in between. Observed through the model run log (one frontend run per
// 80 ms chunk fed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillvane-c-api.h"
#include "tests/core/model-kit-fixture.h"
#include "tests/core/speech-fixture.h"

namespace {

using quillvane::testing_kit::count_of;
using quillvane::testing_kit::RunLog;

constexpr int kRate = 16000;
constexpr size_t kStep = kRate / 2;  // one request per 0.5 s of a stream's audio

// About seven seconds of speech without a pause long enough to end a segment.
std::vector<float> talking() {
  const std::vector<quillvane::testing_speech::Utterance> utterances = {
      {"The quarterly numbers look better than we expected and the team is confident about the plan", "en", 50, 0.2},
      {"so please send the slides to everyone before Friday and we will review them together", "en", 50, 0.2}};
  std::vector<float> audio = quillvane::testing_speech::synthesise(utterances, kRate).samples;
  audio.resize(std::min<size_t>(audio.size(), 7 * kRate));
  return audio;
}

TEST(TwoStreamEncoding, FrontendRunsPerRequestStayFlatWhileBothStreamsTalk) {
  const std::vector<float> audio = talking();
  ASSERT_GE(audio.size(), 6u * kRate);
  const std::string dir = quillvane::testing_kit::model_dir("medium-streaming").string();
  const transcriber_option_t options[] = {{"identify_speakers", "false"}, {"log_ort_run", "true"}};
  const int32_t t = quillvane_load_transcriber_from_files(dir.c_str(), QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options,
                                                          2, QUILLVANE_HEADER_VERSION);
  ASSERT_GE(t, 0);
  const int32_t streams[] = {quillvane_create_stream(t, 0), quillvane_create_stream(t, 0)};
  for (const int32_t s : streams) ASSERT_EQ(quillvane_start_stream(t, s), 0);
  std::vector<size_t> runs;  // frontend runs of each request, streams alternating
  transcript_t* out = nullptr;
  for (size_t at = 0; at + kStep <= audio.size(); at += kStep) {
    for (const int32_t s : streams) {
      RunLog log;
      ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data() + at, kStep, kRate, 0), 0);
      ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
      runs.push_back(count_of(log.finish(), "ORT Run frontend_session took"));
    }
  }
  quillvane_free_transcriber(t);
  // 0.5 s of new audio is 6.25 chunks of 80 ms: at most 7 whole chunks are new in a
  // request, and a segment that starts brings up to 8,192 samples (7 chunks) of audio from
  // before its start. A line fed again from its first sample at every switch of streams
  // would grow by 6 chunks a request instead.
  std::string listing;
  size_t fed = 0;
  for (const size_t r : runs) {
    listing += std::to_string(r) + " ";
    fed += r;
  }
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_LE(runs[i], 14u) << "request " << i << " of: " << listing;
  const size_t chunks_of_audio = 2 * (audio.size() / kStep) * kStep / 1280;
  EXPECT_LE(fed, chunks_of_audio * 5 / 4) << listing;
  EXPECT_GE(fed, chunks_of_audio / 2) << "both streams are transcribed: " << listing;
}

}  // namespace
