/*
 * Converts a complete block by running it through a new StreamResampler, so no position carries
 * over from one call to the next. Both directions share this path.
 */
#include "core/resampler.h"

#include "core/stream-resampler.h"

namespace quillvane {
namespace {

std::vector<float> convert_block(const std::vector<float>& samples, float from_rate, float to_rate) {
  std::vector<float> output;
  StreamResampler(from_rate, to_rate).process(samples.data(), samples.size(), output);
  return output;
}

}  // namespace

std::vector<float> resample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
  // Equal rates return an unchanged copy, with no converter involved.
  if (from_rate == to_rate) return samples;
  if (from_rate > to_rate) return downsample_audio(samples, from_rate, to_rate);
  return upsample_audio(samples, from_rate, to_rate);
}

// The rates alone decide the conversion: this function and upsample_audio give the same result for
// the same arguments.
std::vector<float> downsample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
  return convert_block(samples, from_rate, to_rate);
}

std::vector<float> upsample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
  return convert_block(samples, from_rate, to_rate);
}

}  // namespace quillvane
