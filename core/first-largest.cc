#include "core/first-largest.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quillvane {
namespace {

// Four scores side by side: one SSE register, which every x86-64 processor has.
using ScoreLanes = float __attribute__((vector_size(4 * sizeof(float))));

}  // namespace

// Runs once per decoded token over the whole vocabulary, so the largest value is found in two
// independent sets of four lanes (a comparison that is false for a score that is not a
// number keeps the lane as it was), and its first position is looked up afterwards.
int64_t first_largest(const float* scores, size_t count) {
  constexpr size_t kLanes = 4;
  constexpr float kLowest = -std::numeric_limits<float>::infinity();
  if (count < 2) return 0;
  ScoreLanes even = ScoreLanes{} + kLowest;
  ScoreLanes odd = even;
  size_t i = 0;
  for (; i + 2 * kLanes <= count; i += 2 * kLanes) {
    ScoreLanes first_four;
    ScoreLanes next_four;
    std::memcpy(&first_four, scores + i, sizeof first_four);
    std::memcpy(&next_four, scores + i + kLanes, sizeof next_four);
    even = first_four > even ? first_four : even;
    odd = next_four > odd ? next_four : odd;
  }
  float largest = kLowest;
  for (size_t lane = 0; lane < kLanes; ++lane) largest = std::max({largest, even[lane], odd[lane]});
  for (; i < count; ++i) largest = scores[i] > largest ? scores[i] : largest;
  const float* first = std::find(scores, scores + count, largest);
  return first == scores + count ? 0 : first - scores;
}

}  // namespace quillvane
