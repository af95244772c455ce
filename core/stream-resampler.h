// Sample-rate conversion of a stream that arrives in blocks: a box average when the rate
// goes down, linear interpolation when it goes up. The position in the input is carried
// from block to block, so after N input samples exactly floor(N * to_rate / from_rate)
// output samples have been produced, however the input was cut into blocks.
//
// Positions are computed in double precision from the global sample index (exact for
// integer rates up to more than 10^11 samples), so hours of audio keep their alignment.
// Output i of a downsampling averages inputs floor(i * r) to floor((i + 1) * r) inclusive
// (r = from_rate / to_rate; neighbouring windows share one sample); output i of an
// upsampling interpolates between inputs k and k + 1 around position i * r. A window
// that reaches past the newest input received so far is cut at that input (as a block
// converted on its own is cut at its end), so an output at a block boundary may differ
// from the one-call result by the signal's change over one input sample.
#ifndef QUILLVANE_STREAM_RESAMPLER_H
#define QUILLVANE_STREAM_RESAMPLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane {

class StreamResampler {
 public:
  // Both rates in samples per second, positive.
  StreamResampler(double from_rate, double to_rate);

  // Appends to `out` the output samples that the input received so far completes.
  void process(const float* samples, size_t count, std::vector<float>& out);

  double from_rate() const { return from_rate_; }
  uint64_t input_count() const { return consumed_; }
  uint64_t output_count() const { return produced_; }

 private:
  uint64_t input_index(uint64_t output_index) const;  // floor(output_index * from / to)
  float box_average(uint64_t output_index) const;
  float interpolate(uint64_t output_index) const;
  float kept_at(uint64_t input_index) const { return kept_[input_index - kept_from_]; }

  double from_rate_;
  double to_rate_;
  uint64_t consumed_ = 0;    // input samples received
  uint64_t produced_ = 0;    // output samples produced
  uint64_t kept_from_ = 0;   // input index of kept_[0]
  std::vector<float> kept_;  // the input that outputs not yet produced may still need
};

}  // namespace quillvane

#endif  // QUILLVANE_STREAM_RESAMPLER_H
