// Speaker identification figures:
//   speaker_accuracy_2, speaker_accuracy_4: share of complete lines whose speaker index
//     matches the true speaker (best mapping) in generated espeak-ng conversations of two and
//     four voices, streamed through the C interface with default options (no speech model);
//   speaker_embedding_ms_per_audio_second: one embedding of 8 s of speech, per second;
//   speaker_model_bytes: size of the model image compiled into the library.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/quillvane-c-api.h"
#include "core/speaker-embedding-model.h"
#include "fixtures/speaker-conversation.h"

namespace {

using namespace quillvane::testing_speaker;

int accuracy(const char* name, size_t voices, size_t turns) {
  const Conversation c = make_conversation(voices, turns);
  if (!c.error.empty()) {
    std::fprintf(stderr, "speaker-bench: %s\n", c.error.c_str());
    return 1;
  }
  const transcriber_option_t options[] = {{"skip_transcription", ""}};
  const int32_t t = quillvane_load_transcriber_from_files("", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options, 1,
                                                          QUILLVANE_HEADER_VERSION);
  if (t < 0) return 1;
  const Score s = score_conversation(t, c);
  quillvane_free_transcriber(t);
  if (!s.error.empty()) {
    std::fprintf(stderr, "speaker-bench: %s\n", s.error.c_str());
    return 1;
  }
  std::fprintf(stderr, "speaker-bench: %s: %zu complete lines, %zu speakers found for %zu\n", name, s.lines,
               s.speakers_found, voices);
  std::printf("%s %.3f fraction\n", name, s.accuracy);
  return 0;
}

int embedding_time() {
  quillvane::SpeakerEmbeddingModel model(false);
  model.load_from_memory(model.embedded_model_data(), model.embedded_model_size());
  const Conversation c = make_conversation(1, 2, 16000);
  if (!c.error.empty()) return 1;
  std::vector<float> audio(c.samples.begin(), c.samples.begin() + std::min<size_t>(c.samples.size(), 8 * 16000));
  model.calculate_embedding(audio.data(), audio.size());  // warm-up
  constexpr int kRuns = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) model.calculate_embedding(audio.data(), audio.size());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("speaker_embedding_ms_per_audio_second %.2f ms\n",
              ms / kRuns / (static_cast<double>(audio.size()) / 16000));
  std::printf("speaker_model_bytes %zu bytes\n", quillvane::SpeakerEmbeddingModel::embedded_model_size());
  return 0;
}

}  // namespace

int main() {
  int failures = accuracy("speaker_accuracy_2", 2, 12);
  failures += accuracy("speaker_accuracy_4", 4, 20);
  failures += embedding_time();
  return failures == 0 ? 0 : 1;
}
