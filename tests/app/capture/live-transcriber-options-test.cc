// The application's engine options on real speech, through the client binding and the
// engine's voice-activity model (no speech model).
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "app/capture/binding-speech-transcriber.h"
#include "tests/core/speech-fixture.h"

namespace quillvane::app {
namespace {

// The seconds from the end of each sentence to the end of the line that completed it, for
// a stream that asks after every 32 ms of audio, as the application's live streams do.
std::vector<double> silence_before_each_line_ends(std::vector<QuillvaneVoice::TranscriberOption> options) {
  const testing_speech::SpokenAudio audio = testing_speech::synthesise(testing_speech::three_sentences(), 48000);
  options.push_back({"skip_transcription", ""});
  options.push_back({"identify_speakers", "false"});
  auto transcriber = bindingSpeechTranscriberFactory(options)("");
  auto stream = transcriber->createStream(0.032, 0);
  std::vector<double> line_ends;
  stream->addEventHandler([&](const QuillvaneVoice::TranscriptEvent& event) {
    if (const auto* completed = std::get_if<QuillvaneVoice::LineCompleted>(&event)) {
      line_ends.push_back(completed->line.startTime + completed->line.duration);
    }
  });
  stream->start();
  constexpr size_t kBlock = 1536;
  for (size_t at = 0; at + kBlock <= audio.samples.size(); at += kBlock) {
    stream->addAudio(std::span<const float>(audio.samples.data() + at, kBlock), 48000);
  }
  stream->stop();
  std::vector<double> silences;
  for (size_t i = 0; i < std::min(line_ends.size(), audio.ends.size()); ++i) {
    silences.push_back(line_ends[i] - audio.ends[i]);
  }
  EXPECT_EQ(line_ends.size(), audio.ends.size());
  return silences;
}

// With the live options the segmenter closes lines after a shorter silence than with the
// engine's defaults, and still finds one line per sentence.
TEST(LiveTranscriberOptions, LinesEndAfterAShorterSilenceThanWithTheEngineDefaults) {
  const std::vector<double> live = silence_before_each_line_ends(liveTranscriberOptions());
  const std::vector<double> defaults = silence_before_each_line_ends({});
  ASSERT_EQ(live.size(), defaults.size());
  double live_sum = 0, defaults_sum = 0;
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_GT(live[i], 0.0) << "sentence " << i;  // the line holds the whole sentence
    live_sum += live[i];
    defaults_sum += defaults[i];
  }
  EXPECT_LT(live_sum / live.size(), defaults_sum / defaults.size() - 0.02);
}

}  // namespace
}  // namespace quillvane::app
