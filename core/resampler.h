// Stateless sample-rate conversion of one block: a box average when the rate goes
// down, linear interpolation when it goes up. No filter state is carried between blocks.
#ifndef QUILLVANE_RESAMPLER_H
#define QUILLVANE_RESAMPLER_H

#include <vector>

namespace quillvane {

std::vector<float> resample_audio(const std::vector<float>& samples, float from_rate, float to_rate);
std::vector<float> downsample_audio(const std::vector<float>& samples, float from_rate, float to_rate);
std::vector<float> upsample_audio(const std::vector<float>& samples, float from_rate, float to_rate);

}  // namespace quillvane

#endif  // QUILLVANE_RESAMPLER_H
