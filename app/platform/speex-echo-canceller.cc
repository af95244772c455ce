#include "app/platform/speex-echo-canceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quillvane::app {
namespace {

// Echo paths up to this long are modelled (room reverberation and the capture offset).
constexpr int kFilterLengthSamples = EchoCanceller::kSampleRate / 4;

}  // namespace

SpeexEchoCanceller::SpeexEchoCanceller() {
  echo_ = speex_echo_state_init(static_cast<int>(kFrameSize), kFilterLengthSamples);
  preprocess_ = speex_preprocess_state_init(static_cast<int>(kFrameSize), kSampleRate);
  if (echo_ == nullptr || preprocess_ == nullptr) {
    release();
    throw std::runtime_error("Could not create the echo canceller");
  }
  int rate = kSampleRate;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  // The residual echo is suppressed within the preprocessor's spectral gain, which needs its
  // noise suppression on; that is held to 3 dB so that steady near-end sounds stay.
  int noiseSuppressDb = -3;
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseSuppressDb);
}

SpeexEchoCanceller::~SpeexEchoCanceller() { release(); }

void SpeexEchoCanceller::release() {
  if (preprocess_ != nullptr) speex_preprocess_state_destroy(preprocess_);
  if (echo_ != nullptr) speex_echo_state_destroy(echo_);
  preprocess_ = nullptr;
  echo_ = nullptr;
}

void SpeexEchoCanceller::process(const std::int16_t* nearEnd, const std::int16_t* farEnd, std::int16_t* out) {
  std::vector<spx_int16_t> cleaned(kFrameSize);
  speex_echo_cancellation(echo_, nearEnd, farEnd, cleaned.data());
  speex_preprocess_run(preprocess_, cleaned.data());
  std::copy(cleaned.begin(), cleaned.end(), out);
}

}  // namespace quillvane::app
