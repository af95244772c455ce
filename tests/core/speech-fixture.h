// Spoken test audio made with espeak-ng (and sox for the rate), with the position of each
// sentence's speech measured from the synthesised samples.
#ifndef QUILLVANE_TESTS_SPEECH_FIXTURE_H
#define QUILLVANE_TESTS_SPEECH_FIXTURE_H

#include <string>
#include <vector>

namespace quillvane::testing_speech {

struct Utterance {
  std::string text;
  std::string voice = "en";  // espeak-ng voice, for example "en+m3" or "en-us+f2"
  int pitch = 50;            // espeak-ng -p, 0..99
  double pause_after = 1.5;  // seconds of silence after the sentence
};

struct SpokenAudio {
  std::vector<float> samples;  // mono at `sample_rate`
  int sample_rate = 0;
  std::vector<double> onsets;  // seconds: first sample of each sentence's speech
  std::vector<double> ends;    // seconds: last sample of each sentence's speech
};

// Synthesises the utterances one after another at the given rate. Aborts the test
// (ADD_FAILURE and empty audio) when espeak-ng or sox fail.
SpokenAudio synthesise(const std::vector<Utterance>& utterances, int sample_rate);

// Three distinct English sentences separated by 1.5 s of silence.
std::vector<Utterance> three_sentences();

}  // namespace quillvane::testing_speech

#endif  // QUILLVANE_TESTS_SPEECH_FIXTURE_H
