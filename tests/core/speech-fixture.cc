/*
 * Builds one continuous track from a list of utterances by synthesising each in a scratch
 * directory and appending its samples and a pause. Onsets and ends are measured on the samples by
 * loudness, then shifted by the length of the track so far. A failed synthesis records a test
 * failure, but the remaining utterances are still processed.
 */
#include "tests/core/speech-fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "fixtures/espeak-speech.h"
#include "fixtures/scratch-directory.h"

namespace quillvane::testing_speech {
namespace {

constexpr float kSpeechLevel = 0.02f;  // |sample| above this counts as speech

std::vector<float> speak(const Utterance& u, int rate, const std::filesystem::path& dir) {
  std::string command;
  std::vector<float> speech = fixtures::speak(u.text, {u.voice, u.pitch}, rate, dir, &command);
  if (speech.empty()) ADD_FAILURE() << "speech synthesis failed: " << command;
  return speech;
}

}  // namespace

SpokenAudio synthesise(const std::vector<Utterance>& utterances, int sample_rate) {
  const fixtures::ScratchDirectory dir;
  SpokenAudio audio;
  audio.sample_rate = sample_rate;
  for (const Utterance& u : utterances) {
    const std::vector<float> speech = speak(u, sample_rate, dir.path());
    size_t first = 0, last = 0;
    for (size_t i = 0; i < speech.size(); ++i) {
      if (std::fabs(speech[i]) > kSpeechLevel) {
        if (last == 0) first = i;
        last = i;
      }
    }
    // Taken before this utterance is appended, so it is the track time at which its samples begin.
    const double offset = static_cast<double>(audio.samples.size()) / sample_rate;
    audio.onsets.push_back(offset + static_cast<double>(first) / sample_rate);
    audio.ends.push_back(offset + static_cast<double>(last) / sample_rate);
    audio.samples.insert(audio.samples.end(), speech.begin(), speech.end());
    // The default pause of 1.5 s at 16000 Hz adds 24000 zeros.
    audio.samples.resize(audio.samples.size() + static_cast<size_t>(u.pause_after * sample_rate), 0.0f);
  }
  return audio;
}

std::vector<Utterance> three_sentences() {
  return {{"The quarterly numbers look better than we expected."},
          {"Please send the slides to everyone before Friday."},
          {"We will meet again next week to review the plan."}};
}

}  // namespace quillvane::testing_speech
