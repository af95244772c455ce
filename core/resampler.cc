#include "core/resampler.h"

#include <cmath>
#include <cstdint>

namespace quillvane {
namespace {

// Output length: the integer part of n * to_rate / from_rate, in float arithmetic.
size_t output_length(size_t input_length, float from_rate, float to_rate) {
  const float length = static_cast<float>(input_length) * to_rate / from_rate;
  return length > 0.0f ? static_cast<size_t>(static_cast<uint64_t>(length)) : 0;
}

size_t integer_part(float value) { return static_cast<size_t>(static_cast<uint64_t>(value)); }

}  // namespace

std::vector<float> resample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
  if (from_rate == to_rate) return samples;
  if (from_rate > to_rate) return downsample_audio(samples, from_rate, to_rate);
  return upsample_audio(samples, from_rate, to_rate);
}

// Each output averages inputs first..last inclusive, so neighbouring windows share one
// sample; the last window is clamped to the end of the input.
std::vector<float> downsample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
  const size_t n = samples.size();
  std::vector<float> output(output_length(n, from_rate, to_rate), 0.0f);
  const float ratio = from_rate / to_rate;
  for (size_t i = 0; i < output.size(); ++i) {
    const size_t first = integer_part(ratio * static_cast<float>(i));
    size_t last = integer_part(ratio * static_cast<float>(i + 1));
    if (last >= n) last = n - 1;
    if (last < first) continue;
    float sum = 0.0f;
    for (size_t k = first; k <= last; ++k) sum += samples[k];
    output[i] = sum / static_cast<float>(last - first + 1);
  }
  return output;
}

std::vector<float> upsample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
  const size_t n = samples.size();
  std::vector<float> output(output_length(n, from_rate, to_rate), 0.0f);
  const float ratio = from_rate / to_rate;
  for (size_t i = 0; i < output.size(); ++i) {
    const float position = ratio * static_cast<float>(i);
    const size_t k = integer_part(position);
    if (k + 1 < n) {
      output[i] = std::fma(position - static_cast<float>(k), samples[k + 1] - samples[k], samples[k]);
    } else {
      output[i] = samples[n - 1];
    }
  }
  return output;
}

}  // namespace quillvane
