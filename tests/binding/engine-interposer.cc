/*
 * Defines the engine's C functions inside the test executable, so that calls to them arrive here
 * before they reach the engine library. The wrappers note calls in the one shared EngineHooks
 * object, hand some of them to a replacement if a test has set one, and otherwise forward them to
 * the real function found by realFunction.
 */
#include "tests/binding/engine-interposer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quillvane_test {

// The next definition of `name` after this executable: the engine library's.
template <typename Function>
Function* realFunction(const char* name) {
  // RTLD_NEXT leaves out the object this code is in; a default lookup could return the wrapper
  // itself, which would then call itself without end.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "engine-interposer: %s not found in the engine library\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(symbol);
}

// The static keeps the address after the first call, so dlsym runs once per place of use, and
// decltype takes the signature from the engine's own declaration.
#define QV_REAL(name) static auto* const real = ::quillvane_test::realFunction<decltype(::name)>(#name)

EngineHooks& engineHooks() {
  static EngineHooks hooks;
  return hooks;
}

void resetEngineHooks() { engineHooks() = EngineHooks{}; }

// Passes by hooks.transcribeStream, so a replacement can call this for the engine's answer without
// ending up in itself again.
int32_t realTranscribeStream(int32_t transcriber, int32_t stream, uint32_t flags, transcript_t** out) {
  QV_REAL(quillvane_transcribe_stream);
  return real(transcriber, stream, flags, out);
}

// Only the pointer is captured: `transcript` must live as long as the returned function is in use,
// and every call gives out the same object.
std::function<int32_t(int32_t, int32_t, uint32_t, transcript_t**)> answerWith(transcript_t* transcript) {
  return [transcript](int32_t, int32_t, uint32_t, transcript_t** out) {
    *out = transcript;
    return 0;
  };
}

}  // namespace quillvane_test

using quillvane_test::engineHooks;

extern "C" {

int32_t quillvane_load_transcriber_from_files(const char* path, uint32_t model_arch,
                                              const transcriber_option_t* options, uint64_t options_count,
                                              int32_t quillvane_version) {
  QV_REAL(quillvane_load_transcriber_from_files);
  auto& hooks = engineHooks();
  ++hooks.loadCalls;
  // This is the caller's own array, which may be gone after the call; the loop below reads the
  // names and values while it is still there.
  hooks.lastLoadOptions = options;
  hooks.lastLoadOptionsCount = options_count;
  hooks.lastLoadOptionPairs.clear();
  for (uint64_t i = 0; i < options_count; ++i)
    hooks.lastLoadOptionPairs.emplace_back(options[i].name, options[i].value);
  return real(path, model_arch, options, options_count, quillvane_version);
}

int32_t quillvane_create_stream(int32_t transcriber_handle, uint32_t flags) {
  QV_REAL(quillvane_create_stream);
  auto& hooks = engineHooks();
  // Counted before the hook is tried, so calls that the engine never sees are included.
  ++hooks.createStreamCalls;
  if (hooks.createStream) return hooks.createStream(transcriber_handle, flags);
  return real(transcriber_handle, flags);
}

int32_t quillvane_start_stream(int32_t transcriber_handle, int32_t stream_handle) {
  QV_REAL(quillvane_start_stream);
  auto& hooks = engineHooks();
  // The lookup has already run here, so a missing engine function aborts even if a replacement
  // would have answered.
  if (hooks.startStream) return hooks.startStream(transcriber_handle, stream_handle);
  return real(transcriber_handle, stream_handle);
}

int32_t quillvane_stop_stream(int32_t transcriber_handle, int32_t stream_handle) {
  QV_REAL(quillvane_stop_stream);
  auto& hooks = engineHooks();
  if (hooks.stopStream) return hooks.stopStream(transcriber_handle, stream_handle);
  return real(transcriber_handle, stream_handle);
}

int32_t quillvane_transcribe_add_audio_to_stream(int32_t transcriber_handle, int32_t stream_handle,
                                                 const float* new_audio_data, uint64_t audio_length,
                                                 int32_t sample_rate, uint32_t flags) {
  QV_REAL(quillvane_transcribe_add_audio_to_stream);
  // Audio is counted but has no replacement, so it reaches the engine even while transcribeStream
  // is replaced.
  ++engineHooks().addAudioCalls;
  return real(transcriber_handle, stream_handle, new_audio_data, audio_length, sample_rate, flags);
}

int32_t quillvane_transcribe_stream(int32_t transcriber_handle, int32_t stream_handle, uint32_t flags,
                                    transcript_t** out_transcript) {
  auto& hooks = engineHooks();
  ++hooks.transcribeStreamCalls;
  if (hooks.transcribeStream) return hooks.transcribeStream(transcriber_handle, stream_handle, flags, out_transcript);
  return quillvane_test::realTranscribeStream(transcriber_handle, stream_handle, flags, out_transcript);
}

}  // extern "C"
