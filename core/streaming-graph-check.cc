/*
 * Compares the tensors an ONNX Runtime session declares with those the streaming configuration
 * implies. expected_streaming_graph builds the wanted names and shapes for one graph, and
 * check_streaming_graph reads the declared ones into maps and compares inputs first, then outputs.
 * The first mismatch throws, with the file name in the message.
 */
#include "core/streaming-graph-check.h"

#include <map>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"

namespace quillvane {
namespace {

constexpr int64_t kAny = ExpectedTensor::kAnyDimension;

// Negative dimensions are written as "any", so {1, -1, 4} becomes "[1, any, 4]".
std::string dims_text(const std::vector<int64_t>& dims) {
  std::string text = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) text += ", ";
    text += dims[i] < 0 ? std::string("any") : std::to_string(dims[i]);
  }
  return text + "]";
}

// Name -> declared dimensions of every input (or output) of the session.
std::map<std::string, std::vector<int64_t>> declared_tensors(const OrtApi* api, OrtSession* session,
                                                             OrtAllocator* allocator, bool inputs,
                                                             const std::string& file) {
  const auto fail = [&](OrtStatus* status) {
    // The message text belongs to the status, so it is copied before the status is released.
    const std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    throw std::runtime_error("Failed to read the tensors of " + file + ": " + message);
  };
  size_t count = 0;
  if (OrtStatus* s =
          inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count)) {
    fail(s);
  }
  std::map<std::string, std::vector<int64_t>> tensors;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (OrtStatus* s = inputs ? api->SessionGetInputName(session, i, allocator, &name)
                              : api->SessionGetOutputName(session, i, allocator, &name)) {
      fail(s);
    }
    // ONNX Runtime allocated the name with this allocator, so it is copied and then freed through
    // the same one.
    const std::string key = name;
    allocator->Free(allocator, name);
    OrtTypeInfo* info = nullptr;
    if (OrtStatus* s = inputs ? api->SessionGetInputTypeInfo(session, i, &info)
                              : api->SessionGetOutputTypeInfo(session, i, &info)) {
      fail(s);
    }
    tensors[key] = ort_get_shape(api, info);
    api->ReleaseTypeInfo(info);
  }
  return tensors;
}

void check_tensors(const std::map<std::string, std::vector<int64_t>>& declared,
                   const std::vector<ExpectedTensor>& wanted, const char* kind, const std::string& file) {
  const std::string prefix = file + " does not match streaming_config.json: ";
  for (const ExpectedTensor& expected : wanted) {
    const auto found = declared.find(expected.name);
    if (found == declared.end()) throw std::runtime_error(prefix + "no " + kind + " named " + expected.name);
    const std::vector<int64_t>& dims = found->second;
    // Ranks must agree before dimensions are compared, which also keeps the loop below within
    // expected.dims.
    bool same = dims.size() == expected.dims.size();
    // Here the rank is ignored and only the last dimension counts. A tensor with no dimensions
    // fails, and testing that first keeps back() off an empty vector.
    if (expected.any_rank) same = !dims.empty() && (dims.back() < 0 || dims.back() == expected.dims.back());
    for (size_t i = 0; same && !expected.any_rank && i < dims.size(); ++i) {
      // A dimension passes if either side leaves it open or both agree: for an expected {1, 79}, a
      // declared [any, 79] passes and [1, 80] does not.
      same = expected.dims[i] == kAny || dims[i] < 0 || dims[i] == expected.dims[i];
    }
    if (!same) {
      throw std::runtime_error(prefix + kind + " " + expected.name + " has shape " + dims_text(dims) +
                               ", the configuration gives " + dims_text(expected.dims));
    }
  }
}

}  // namespace

ExpectedGraph expected_streaming_graph(const std::string& graph, const QuillvaneStreamingConfig& c) {
  // Shared shape of the self- and cross-attention caches; the fourth dimension is left open
  // because the configuration does not fix it.
  const std::vector<int64_t> cache{c.depth, 1, c.nheads, kAny, c.head_dim};
  if (graph == "frontend") {
    return {{{"audio_chunk", {1, kAny}},
             {"sample_buffer", {1, 79}},
             {"sample_len", {1}},
             {"conv1_buffer", {1, c.d_model_frontend, 4}},
             {"conv2_buffer", {1, c.c1, 4}},
             {"frame_count", {1}}},
            {{"features", {1, kAny, c.encoder_dim}},
             {"sample_buffer_out", {1, 79}},
             {"sample_len_out", {1}},
             {"conv1_buffer_out", {1, c.d_model_frontend, 4}},
             {"conv2_buffer_out", {1, c.c1, 4}},
             {"frame_count_out", {1}}}};
  }
  if (graph == "encoder") return {{{"features", {1, kAny, c.encoder_dim}}}, {{"encoded", {1, kAny, c.encoder_dim}}}};
  if (graph == "adapter") {
    return {{{"encoded", {1, kAny, c.encoder_dim}}, {"pos_offset", {1}}}, {{"memory", {1, kAny, c.decoder_dim}}}};
  }
  if (graph == "cross_kv") return {{{"memory", {1, kAny, c.decoder_dim}}}, {{"k_cross", cache}, {"v_cross", cache}}};
  if (graph == "decoder_kv") {
    // The trailing true on logits sets any_rank, so just its last dimension, the vocabulary size,
    // is compared.
    return {
        {{"token", {1, kAny}}, {"k_self", cache}, {"v_self", cache}, {"out_k_cross", cache}, {"out_v_cross", cache}},
        {{"logits", {1, kAny, c.vocab_size}, true}, {"out_k_self", cache}, {"out_v_self", cache}}};
  }
  // An unknown graph name is a mistake in the calling code, not in a model file, hence logic_error
  // instead of runtime_error.
  throw std::logic_error("No streaming graph named " + graph);
}

void check_streaming_graph(const OrtApi* api, OrtSession* session, OrtAllocator* allocator, const std::string& file,
                           const ExpectedGraph& expected) {
  const auto inputs = declared_tensors(api, session, allocator, true, file);
  check_tensors(inputs, expected.inputs, "input", file);
  // The check above has already found each expected input, so a differing count can only mean
  // additional ones, which are collected for the message.
  if (inputs.size() != expected.inputs.size()) {
    std::string extra;
    for (const auto& [name, dims] : inputs) {
      bool known = false;
      for (const ExpectedTensor& wanted : expected.inputs) known = known || wanted.name == name;
      if (!known) extra += (extra.empty() ? "" : ", ") + name;
    }
    throw std::runtime_error(file + " does not match streaming_config.json: unexpected input " + extra);
  }
  // Outputs get no count check, so a graph may declare more than the expected ones.
  check_tensors(declared_tensors(api, session, allocator, false, file), expected.outputs, "output", file);
}

}  // namespace quillvane
