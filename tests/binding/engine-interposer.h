// Hooks into the engine's C interface for the binding tests. The test executable defines
// the C functions itself, so the binding library's calls land here first; each call goes
// on to the real engine unless a test installed a replacement for it. This lets a test
// count calls, inject a result code or hand the binding a transcript of its choosing
// while everything else runs on the real engine.
#ifndef QUILLVANE_TESTS_BINDING_ENGINE_INTERPOSER_H
#define QUILLVANE_TESTS_BINDING_ENGINE_INTERPOSER_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quillvane-c-api.h"

namespace quillvane_test {

struct EngineHooks {
  int loadCalls = 0;
  int createStreamCalls = 0;
  int addAudioCalls = 0;
  int transcribeStreamCalls = 0;
  // What the last load call was given.
  const transcriber_option_t* lastLoadOptions = nullptr;  // only compared with null
  uint64_t lastLoadOptionsCount = 0;
  std::vector<std::pair<std::string, std::string>> lastLoadOptionPairs;

  // Replacements; an empty function lets the call through to the engine.
  std::function<int32_t(int32_t, uint32_t)> createStream;
  std::function<int32_t(int32_t, int32_t)> startStream;
  std::function<int32_t(int32_t, int32_t)> stopStream;
  std::function<int32_t(int32_t, int32_t, uint32_t, transcript_t**)> transcribeStream;
};

// The hooks of this process, reset to pass-through by resetEngineHooks().
EngineHooks& engineHooks();
void resetEngineHooks();

// The engine's own functions, bypassing the hooks.
int32_t realTranscribeStream(int32_t transcriber, int32_t stream, uint32_t flags, transcript_t** out);

// A transcript owned by the test, handed to the binding in place of the engine's.
class FakeTranscript {
 public:
  explicit FakeTranscript(std::vector<transcript_line_t> lines = {}) : lines_(std::move(lines)) {
    transcript_.lines = lines_.empty() ? nullptr : lines_.data();
    transcript_.line_count = lines_.size();
  }
  FakeTranscript(const FakeTranscript&) = delete;
  FakeTranscript& operator=(const FakeTranscript&) = delete;
  transcript_t* get() { return &transcript_; }

 private:
  std::vector<transcript_line_t> lines_;
  transcript_t transcript_{};
};

// Flags of a hand-made line record.
struct LineFlags {
  bool isNew = false;
  bool isUpdated = false;
  bool isComplete = false;
  bool hasTextChanged = false;
};

inline transcript_line_t lineRecord(uint64_t id, LineFlags flags, const char* text = nullptr) {
  transcript_line_t line{};
  line.id = id;
  line.text = text;
  line.is_new = flags.isNew;
  line.is_updated = flags.isUpdated;
  line.is_complete = flags.isComplete;
  line.has_text_changed = flags.hasTextChanged;
  return line;
}

// A hook that answers every transcribe request with `transcript` (may be null).
std::function<int32_t(int32_t, int32_t, uint32_t, transcript_t**)> answerWith(transcript_t* transcript);

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_BINDING_ENGINE_INTERPOSER_H
