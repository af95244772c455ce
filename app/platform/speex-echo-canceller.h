// EchoCanceller on SpeexDSP: the adaptive echo canceller followed by the preprocessor's
// residual echo suppression.
#pragma once

#include "app/platform/echo-canceller.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace quillvane::app {

class SpeexEchoCanceller : public EchoCanceller {
 public:
  // Throws std::runtime_error when the states cannot be made.
  SpeexEchoCanceller();
  ~SpeexEchoCanceller() override;
  SpeexEchoCanceller(const SpeexEchoCanceller&) = delete;
  SpeexEchoCanceller& operator=(const SpeexEchoCanceller&) = delete;
  void process(const std::int16_t* nearEnd, const std::int16_t* farEnd, std::int16_t* out) override;
  const char* name() const override { return "speex"; }

 private:
  void release();

  SpeexEchoState_* echo_ = nullptr;
  SpeexPreprocessState_* preprocess_ = nullptr;
};

}  // namespace quillvane::app
