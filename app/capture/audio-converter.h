// Sample-rate and format conversion between two PCM formats, keeping its state between
// buffers of one continuous signal.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/capture/pcm-buffer.h"

namespace quillvane::app {

class AudioConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // Converts all of `input` (in the converter's input format) into `output` (in its output
  // format), at most the output's capacity, and sets the output's frame length. Throws
  // AudioConversionError.
  virtual void convert(const PcmBuffer& input, PcmBuffer& output) = 0;
  // What the converter still holds of the input it was given (a resampler keeps its last
  // samples back for its filter until it learns that no more input follows), in the output
  // format; nothing when it holds none. The converter takes no more input afterwards.
  // Throws AudioConversionError.
  virtual std::optional<PcmBuffer> drain() = 0;
};

class AudioConverterFactory {
 public:
  virtual ~AudioConverterFactory() = default;
  // Null when the conversion is not possible.
  virtual std::unique_ptr<AudioConverter> make(const PcmFormat& from, const PcmFormat& to) = 0;
};

}  // namespace quillvane::app
