// Drives a kit non-streaming model directory the way the engine does: the encoder once over
// the segment (with an all-ones mask when it takes one), then the merged decoder one token
// at a time, its "decoder" cache renewed every step and its "encoder" cache taken at step 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/kit-ort.h"

namespace quillvane_test {

class SegmentRunner {
 public:
  SegmentRunner(const std::string& directory, int layers, int heads, int head_dim);

  // Greedy decoding of a segment: [1, ...] with at most ceil(N / 16000 * 6.5) generated tokens.
  std::vector<int64_t> transcribe(std::vector<float> audio, float tokens_per_second = 6.5f);

 private:
  struct Cache {
    std::vector<float> data;
    std::vector<int64_t> shape;
  };

  int layers_, heads_, head_dim_;
  std::unique_ptr<KitModel> encoder_, decoder_;
};

}  // namespace quillvane_test
