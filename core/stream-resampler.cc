/*
 * Converts blocks of samples between rates, using running totals of input and output to place each
 * sample. Each call appends the block to the kept input, produces the outputs now due and drops
 * input that no later output needs.
 */
#include "core/stream-resampler.h"

#include <algorithm>
#include <cmath>

namespace quillvane {

StreamResampler::StreamResampler(double from_rate, double to_rate) : from_rate_(from_rate), to_rate_(to_rate) {}

uint64_t StreamResampler::input_index(uint64_t output_index) const {
  return static_cast<uint64_t>(std::floor(static_cast<double>(output_index) * from_rate_ / to_rate_));
}

void StreamResampler::process(const float* samples, size_t count, std::vector<float>& out) {
  if (count == 0) return;
  // Equal rates pass straight through, with nothing kept.
  if (from_rate_ == to_rate_) {
    out.insert(out.end(), samples, samples + count);
    consumed_ += count;
    produced_ = consumed_;
    kept_from_ = consumed_;
    return;
  }
  kept_.insert(kept_.end(), samples, samples + count);
  consumed_ += count;
  // Computed from the totals, so rounding does not build up: at 48000 to 16000, blocks of 100
  // bring the total to 33, 66, then 100.
  const auto target = static_cast<uint64_t>(std::floor(static_cast<double>(consumed_) * to_rate_ / from_rate_));
  out.reserve(out.size() + (target - produced_));
  const bool down = from_rate_ > to_rate_;
  for (uint64_t i = produced_; i < target; ++i) out.push_back(down ? box_average(i) : interpolate(i));
  produced_ = target;
  // The next output starts at input_index(target); everything before it is done with.
  const uint64_t needed_from = std::min(input_index(target), consumed_);
  if (needed_from > kept_from_) {
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(needed_from - kept_from_));
    kept_from_ = needed_from;
  }
}

float StreamResampler::box_average(uint64_t i) const {
  const uint64_t first = input_index(i);
  // With 3 samples at 48000 to 16000, output 0 would reach input 3 but is cut at 2 and averages
  // three values.
  const uint64_t last = std::min(input_index(i + 1), consumed_ - 1);
  if (last < first) return 0.0f;
  double sum = 0.0;
  for (uint64_t k = first; k <= last; ++k) sum += kept_at(k);
  return static_cast<float>(sum / static_cast<double>(last - first + 1));
}

float StreamResampler::interpolate(uint64_t i) const {
  const double position = static_cast<double>(i) * from_rate_ / to_rate_;
  const auto k = static_cast<uint64_t>(std::floor(position));
  // No right-hand neighbour has arrived yet, so the newest sample is held.
  if (k + 1 >= consumed_) return kept_at(consumed_ - 1);
  const double fraction = position - static_cast<double>(k);
  const double low = kept_at(k);
  return static_cast<float>(low + fraction * (static_cast<double>(kept_at(k + 1)) - low));
}

}  // namespace quillvane
