// Checks that the streaming model's graphs have the tensors its configuration describes,
// so that a configuration that does not match its graphs fails the load with a line that
// says what differs, instead of failing every request later (or decoding nothing).
#ifndef QUILLVANE_STREAMING_GRAPH_CHECK_H
#define QUILLVANE_STREAMING_GRAPH_CHECK_H

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/quillvane-streaming-config.h"

namespace quillvane {

// A tensor a graph must declare: its name and its dimensions, kAnyDimension where the
// configuration does not fix one. A graph's own dynamic dimensions match anything.
struct ExpectedTensor {
  static constexpr int64_t kAnyDimension = -1;
  std::string name;
  std::vector<int64_t> dims;
  bool any_rank = false;  // only the last dimension is checked
};

struct ExpectedGraph {
  std::vector<ExpectedTensor> inputs;   // exactly these inputs
  std::vector<ExpectedTensor> outputs;  // at least these outputs
};

// The tensors of the five graphs ("frontend", "encoder", "adapter", "cross_kv",
// "decoder_kv") under `config`.
ExpectedGraph expected_streaming_graph(const std::string& graph, const QuillvaneStreamingConfig& config);

// Throws std::runtime_error "<file> does not match streaming_config.json: <what>" when the
// session lacks a tensor of `expected`, has another input, or declares another rank or a fixed
// dimension other than the one expected. `allocator` serves the name queries.
void check_streaming_graph(const OrtApi* api, OrtSession* session, OrtAllocator* allocator, const std::string& file,
                           const ExpectedGraph& expected);

}  // namespace quillvane

#endif  // QUILLVANE_STREAMING_GRAPH_CHECK_H
