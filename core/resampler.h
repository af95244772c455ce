// Sample-rate conversion of one block on its own: a box average when the rate goes down,
// linear interpolation when it goes up (see stream-resampler.h for the exact windows).
// n input samples give floor(n * to_rate / from_rate) output samples; positions are exact
// for blocks of any length. Streams that arrive in blocks use StreamResampler, which
// carries the position from block to block.
#ifndef QUILLVANE_RESAMPLER_H
#define QUILLVANE_RESAMPLER_H

#include <vector>

namespace quillvane {

std::vector<float> resample_audio(const std::vector<float>& samples, float from_rate, float to_rate);
std::vector<float> downsample_audio(const std::vector<float>& samples, float from_rate, float to_rate);
std::vector<float> upsample_audio(const std::vector<float>& samples, float from_rate, float to_rate);

}  // namespace quillvane

#endif  // QUILLVANE_RESAMPLER_H
