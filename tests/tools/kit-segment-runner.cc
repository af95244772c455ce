/*
 * Turns one audio segment into token ids. The encoder's hidden states and the mask stay fixed for
 * the whole call, while a cache map with keys such as "0.decoder.key" carries the "present."
 * outputs of one decoder step into the "past_key_values." inputs of the next. Decoder inputs are
 * matched by graph name, so their order may differ between models; encoder inputs go by position,
 * audio first.
 */
#include "tests/tools/kit-segment-runner.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillvane_test {

SegmentRunner::SegmentRunner(const std::string& directory, int layers, int heads, int head_dim)
    : layers_(layers), heads_(heads), head_dim_(head_dim) {
  encoder_ = std::make_unique<KitModel>(directory + "/encoder_model.ort", false);
  decoder_ = std::make_unique<KitModel>(directory + "/decoder_model_merged.ort", false);
}

std::vector<int64_t> SegmentRunner::transcribe(std::vector<float> audio, float tokens_per_second) {
  const int64_t n = static_cast<int64_t>(audio.size());
  auto encoder_inputs = encoder_->names(true);
  auto encoder_outputs = encoder_->names(false);
  std::vector<int64_t> mask(audio.size(), 1);
  std::vector<Ort::Value> inputs;
  inputs.push_back(tensor(audio, {1, n}));
  if (encoder_inputs.size() > 1) inputs.push_back(tensor(mask, {1, n}));
  std::vector<const char*> in_names, out_names;
  for (auto& s : encoder_inputs) in_names.push_back(s.c_str());
  for (auto& s : encoder_outputs) out_names.push_back(s.c_str());
  auto encoded = encoder_->session.Run(Ort::RunOptions{nullptr}, in_names.data(), inputs.data(), inputs.size(),
                                       out_names.data(), out_names.size());
  auto hidden_shape = shape_of(encoded[0]);
  const float* hidden_data = encoded[0].GetTensorData<float>();
  std::vector<float> hidden(hidden_data, hidden_data + hidden_shape[1] * hidden_shape[2]);

  std::map<std::string, Cache> cache;
  for (int i = 0; i < layers_; ++i) {
    for (const char* part : {"decoder", "encoder"}) {
      for (const char* kind : {"key", "value"}) {
        // Starts with a past length of 1, filled with zeros: 8 heads of width 36 give 288 floats.
        cache[std::to_string(i) + "." + part + "." + kind] = {std::vector<float>(size_t(heads_) * head_dim_, 0.0f),
                                                              {1, heads_, 1, head_dim_}};
      }
    }
  }
  auto decoder_inputs = decoder_->names(true);
  auto decoder_outputs = decoder_->names(false);
  std::vector<const char*> dec_in, dec_out;
  for (auto& s : decoder_inputs) dec_in.push_back(s.c_str());
  for (auto& s : decoder_outputs) dec_out.push_back(s.c_str());

  std::vector<int64_t> tokens{1};
  // Rounds up: 35,200 samples are 2.2 s, times 6.5 is 14.3, so at most 15 tokens follow the start
  // token.
  int max_steps = static_cast<int>(std::ceil(float(n) / 16000.0f * tokens_per_second));
  for (int step = 0; step < max_steps; ++step) {
    std::vector<int64_t> ids{tokens.back()};
    // An array, because std::vector<bool> packs its bits and has no bool pointer to hand over.
    std::array<bool, 1> use_cache{step != 0};
    std::vector<Ort::Value> values;
    for (const std::string& name : decoder_inputs) {
      if (name == "input_ids") {
        values.push_back(tensor(ids, {1, 1}));
      } else if (name == "encoder_hidden_states") {
        values.push_back(tensor(hidden, hidden_shape));
      } else if (name == "encoder_attention_mask") {
        values.push_back(tensor(mask, {1, n}));
      } else if (name == "use_cache_branch") {
        values.push_back(tensor(use_cache.data(), 1, {1}));
      } else {
        // The rest of the name must be a key built above; at() throws for a layer beyond layers_
        // or an unknown name.
        Cache& c = cache.at(name.substr(std::string("past_key_values.").size()));
        values.push_back(tensor(c.data, c.shape));
      }
    }
    auto out = decoder_->session.Run(Ort::RunOptions{nullptr}, dec_in.data(), values.data(), values.size(),
                                     dec_out.data(), dec_out.size());
    for (size_t o = 1; o < decoder_outputs.size(); ++o) {
      std::string key = decoder_outputs[o].substr(std::string("present.").size());
      // The hidden states do not change within a segment, so the encoder entries of step 0 stay in
      // use and later outputs for them are dropped.
      if (step > 0 && key.find("decoder") == std::string::npos) continue;
      Cache& c = cache.at(key);
      c.shape = shape_of(out[o]);
      const float* data = out[o].GetTensorData<float>();
      c.data.assign(data, data + out[o].GetTensorTypeAndShapeInfo().GetElementCount());
    }
    const float* logits = out[0].GetTensorData<float>();
    size_t count = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
    // With one token fed, the output is a single row of scores and the offset of its maximum is
    // the token id.
    tokens.push_back(std::max_element(logits, logits + count) - logits);
    if (tokens.back() == 2) break;
  }
  return tokens;
}

}  // namespace quillvane_test
