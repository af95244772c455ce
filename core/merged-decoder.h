// The merged decoder of the non-streaming model over one encoder output: one graph serves
// the first step (no cache yet) and the later steps (with the key/value cache), chosen by
// its "use_cache_branch" input. It holds the decoder's input and output names, the past
// key/value store, and runs one greedy step at a time.
//
// Failures (a decoder whose inputs or outputs do not match, an ONNX Runtime failure) raise
// std::runtime_error saying what is wrong. Used by one thread at a time.
#ifndef QUILLVANE_MERGED_DECODER_H
#define QUILLVANE_MERGED_DECODER_H

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ort-utils/ort-model-runtime.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/ort-utils/quillvane-tensor.h"
#include "core/ort-utils/session-names.h"

namespace quillvane {

// What the encoder gives the decoder.
struct EncoderOutput {
  std::optional<QuillvaneTensor> hidden_states;
  std::optional<QuillvaneTensor> attention_mask;  // present when the encoder takes one
};

class MergedDecoder {
 public:
  // `runtime`, `session` and `encoded` must outlive the decoder.
  MergedDecoder(const OrtModelRuntime& runtime, OrtSession* session, const EncoderOutput& encoded, bool log);

  // Reads the decoder's names, checks its input count (4 x layers + 3, one more with the
  // attention mask) and sets up a zero cache of shape [1, heads, 1, head_dim] per entry.
  void prepare(int32_t layers, int32_t heads, int32_t head_dim);

  // Runs step `step` (the first one without the cache) on `input_token` and returns the
  // token of the largest score.
  int64_t step(int step, int64_t input_token);

 private:
  void put(const char* name, const QuillvaneTensor& tensor, std::vector<const QuillvaneTensor*>& slots) const;
  void fill_slots(const QuillvaneTensor& input_ids, const QuillvaneTensor& use_cache_branch,
                  std::vector<const QuillvaneTensor*>& slots) const;
  // Renews the self-attention cache every step; the cross-attention cache ("encoder"
  // entries) is taken from the first step only.
  void update_cache(int step, OrtValueList& outputs);

  const OrtModelRuntime& runtime_;
  const OrtApi* api_;
  OrtSession* session_;
  const EncoderOutput& encoded_;
  bool log_;
  SessionNames input_names_;
  SessionNames output_names_;
  std::map<std::string, int> input_index_;
  std::map<std::string, int> output_index_;
  std::map<std::string, QuillvaneTensor> cache_;  // by full input name
  std::vector<std::string> cache_order_;          // short names in creation order
};

}  // namespace quillvane

#endif  // QUILLVANE_MERGED_DECODER_H
