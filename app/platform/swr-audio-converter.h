// AudioConverter on libswresample: any channel count, rate and sample type in, mixed down by
// averaging the channels when the output has fewer.
#pragma once

#include <memory>

#include "app/capture/audio-converter.h"

struct SwrContext;

namespace quillvane::app {

class SwrAudioConverter : public AudioConverter {
 public:
  // Throws AudioConversionError when libswresample refuses the formats.
  SwrAudioConverter(const PcmFormat& from, const PcmFormat& to);
  ~SwrAudioConverter() override;
  SwrAudioConverter(const SwrAudioConverter&) = delete;
  SwrAudioConverter& operator=(const SwrAudioConverter&) = delete;

  void convert(const PcmBuffer& input, PcmBuffer& output) override;
  std::optional<PcmBuffer> drain() override;

 private:
  PcmFormat from_;
  PcmFormat to_;
  SwrContext* context_ = nullptr;
};

class SwrAudioConverterFactory : public AudioConverterFactory {
 public:
  std::unique_ptr<AudioConverter> make(const PcmFormat& from, const PcmFormat& to) override;
};

}  // namespace quillvane::app
