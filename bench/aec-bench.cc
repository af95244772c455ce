// Echo cancellation of the microphone: far-end speech played to the loudspeakers reaches the
// microphone 40 ms later at half its level, mixed with near-end speech for a stretch of
// double talk. Prints, for the canceller in use and for each canceller measured:
//   ..._erle_db          echo return loss enhancement after convergence (far end alone,
//                        from 3 s on): microphone energy over output energy;
//   ..._nearend_loss_db  how much of the near-end speech is lost during double talk: the
//                        output's gain on the near-end signal (its projection), in dB.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/echo-canceller.h"
#include "fixtures/espeak-speech.h"

namespace {

using quillvane::app::EchoCanceller;
using quillvane::app::EchoCancellerKind;

constexpr int kRate = EchoCanceller::kSampleRate;
constexpr std::size_t kFrame = EchoCanceller::kFrameSize;

// `text` spoken by espeak-ng at the canceller's rate; `name` keeps each sentence's files apart.
std::vector<float> speech(const std::string& text, const std::filesystem::path& directory, const char* name) {
  const auto scratch = directory / name;
  std::filesystem::create_directories(scratch);
  return quillvane::fixtures::speak(text, quillvane::fixtures::Voice{}, kRate, scratch);
}

std::int16_t toPcm(float sample) {
  return static_cast<std::int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, sample)) * 32767.0f));
}

struct Figures {
  double erleDb = 0;
  double nearEndLossDb = 0;
};

Figures measure(EchoCancellerKind kind, const std::vector<float>& far, const std::vector<float>& near,
                std::size_t doubleTalkStart, std::size_t doubleTalkEnd) {
  const std::size_t delay = kRate * 40 / 1000;
  const std::size_t frames = far.size() / kFrame;
  std::vector<std::int16_t> farPcm(frames * kFrame), micPcm(frames * kFrame), out(frames * kFrame);
  for (std::size_t i = 0; i < frames * kFrame; ++i) {
    const float echo = i >= delay ? 0.5f * far[i - delay] : 0.0f;
    farPcm[i] = toPcm(far[i]);
    micPcm[i] = toPcm(echo + near[i]);
  }
  auto canceller = quillvane::app::makeEchoCanceller(kind);
  if (!canceller) return {};
  for (std::size_t f = 0; f < frames; ++f) {
    canceller->process(micPcm.data() + f * kFrame, farPcm.data() + f * kFrame, out.data() + f * kFrame);
  }
  double micEnergy = 0, outEnergy = 0;
  for (std::size_t i = 3 * kRate; i < doubleTalkStart; ++i) {
    micEnergy += static_cast<double>(micPcm[i]) * micPcm[i];
    outEnergy += static_cast<double>(out[i]) * out[i];
  }
  // A canceller may delay its output (internal resampling): the gain is taken at the lag,
  // up to 20 ms, where the output matches the near-end speech best.
  double projection = -1e300, nearEnergy = 0;
  for (std::size_t i = doubleTalkStart; i < doubleTalkEnd; ++i)
    nearEnergy += static_cast<double>(near[i]) * near[i] * 32767.0 * 32767.0;
  for (std::size_t lag = 0; lag < kRate / 50; ++lag) {
    double sum = 0;
    for (std::size_t i = doubleTalkStart; i < doubleTalkEnd && i + lag < out.size(); ++i) {
      sum += out[i + lag] * (near[i] * 32767.0);
    }
    projection = std::max(projection, sum);
  }
  Figures figures;
  figures.erleDb = 10.0 * std::log10(micEnergy / std::fmax(outEnergy, 1.0));
  figures.nearEndLossDb = -20.0 * std::log10(std::fmax(projection / nearEnergy, 1e-6));
  return figures;
}

}  // namespace

int main() {
  const auto directory = std::filesystem::temp_directory_path() / ("quillvane-aec-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const auto farSpeech = speech(
      "The quarterly figures look good. We shipped the new release on time, and the support queue is "
      "shorter than it has been all year.",
      directory, "far");
  const auto nearSpeech = speech("Could you say that again about the support queue, please?", directory, "near");
  std::filesystem::remove_all(directory);
  if (farSpeech.empty() || nearSpeech.empty()) {
    std::fprintf(stderr, "aec-bench: espeak-ng or sox failed\n");
    return 1;
  }
  // Far-end speech throughout (repeated to 14 s); near-end speech from 9 s on.
  std::vector<float> far;
  while (far.size() < 14u * kRate) far.insert(far.end(), farSpeech.begin(), farSpeech.end());
  far.resize(14u * kRate);
  std::vector<float> near(far.size(), 0.0f);
  const std::size_t doubleTalkStart = 9u * kRate;
  for (std::size_t i = 0; i < nearSpeech.size() && doubleTalkStart + i < near.size(); ++i) {
    near[doubleTalkStart + i] = nearSpeech[i];
  }
  const std::size_t doubleTalkEnd = std::min(near.size(), doubleTalkStart + nearSpeech.size());

  const Figures webrtc = measure(EchoCancellerKind::webrtc, far, near, doubleTalkStart, doubleTalkEnd);
  const Figures speex = measure(EchoCancellerKind::speex, far, near, doubleTalkStart, doubleTalkEnd);
  // The canceller the microphone uses (see MicrophonePCMSampleVendor), then both measured.
  std::printf("aec_erle_db %.1f dB\n", speex.erleDb);
  std::printf("aec_nearend_loss_db %.1f dB\n", speex.nearEndLossDb);
  std::printf("aec_webrtc_erle_db %.1f dB\n", webrtc.erleDb);
  std::printf("aec_webrtc_nearend_loss_db %.1f dB\n", webrtc.nearEndLossDb);
  std::printf("aec_speex_erle_db %.1f dB\n", speex.erleDb);
  std::printf("aec_speex_nearend_loss_db %.1f dB\n", speex.nearEndLossDb);
  return 0;
}
