// The C interface: a process-wide registry of transcribers and eleven functions that
// turn every error raised inside the engine into a result code and a log line.
#include "core/quillvane-c-api.h"

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/invalid-argument-error.h"
#include "core/quillvane-utils/logger.h"
#include "core/transcriber-options.h"
#include "core/transcriber.h"

// Callers built apart from the library read these structs by byte offset, so a field that moves
// has to stop the build here. In a transcript line the flags sit one byte apart from 40 to 44,
// speaker_id starts on the 8-byte boundary at 48, and the latency field at 60 closes the struct at
// 64.
static_assert(sizeof(transcriber_option_t) == 16);
static_assert(offsetof(transcriber_option_t, name) == 0);
static_assert(offsetof(transcriber_option_t, value) == 8);
static_assert(sizeof(transcript_t) == 16);
static_assert(offsetof(transcript_t, lines) == 0);
static_assert(offsetof(transcript_t, line_count) == 8);
static_assert(sizeof(transcript_line_t) == 64);
static_assert(offsetof(transcript_line_t, text) == 0);
static_assert(offsetof(transcript_line_t, audio_data) == 8);
static_assert(offsetof(transcript_line_t, audio_data_count) == 16);
static_assert(offsetof(transcript_line_t, start_time) == 24);
static_assert(offsetof(transcript_line_t, duration) == 28);
static_assert(offsetof(transcript_line_t, id) == 32);
static_assert(offsetof(transcript_line_t, is_complete) == 40);
static_assert(offsetof(transcript_line_t, is_updated) == 41);
static_assert(offsetof(transcript_line_t, is_new) == 42);
static_assert(offsetof(transcript_line_t, has_text_changed) == 43);
static_assert(offsetof(transcript_line_t, has_speaker_id) == 44);
static_assert(offsetof(transcript_line_t, speaker_id) == 48);
static_assert(offsetof(transcript_line_t, speaker_index) == 56);
static_assert(offsetof(transcript_line_t, last_transcription_latency_ms) == 60);

namespace {

using quillvane::Transcriber;

// Transcribers are shared with the calls running on them, so that freeing one neither
// waits for those calls under the registry lock nor pulls the transcriber from under them.
struct TranscriberRegistry {
  // Guards both the map and the counter. It is held for a lookup, an insertion or a removal, not
  // while a transcriber is loaded or run.
  std::mutex mutex;
  std::map<int32_t, std::shared_ptr<Transcriber>> transcribers;
  // Counts up from 0 and is not wound back on a free, so an old handle does not come to mean a
  // newer transcriber. 0 is a valid handle; errors are negative.
  int32_t next_transcriber_handle = 0;
};

TranscriberRegistry& registry() {
  static TranscriberRegistry instance;
  return instance;
}

// Returns a copy of the shared pointer made under the lock, so the transcriber lives on even if
// its entry is erased a moment later. Negative handles are turned away before locking: the -1 of a
// failed load, used as a handle, gives null.
std::shared_ptr<Transcriber> find_transcriber(int32_t handle) {
  if (handle < 0) return nullptr;
  TranscriberRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto entry = r.transcribers.find(handle);
  return entry == r.transcribers.end() ? nullptr : entry->second;
}

int32_t register_transcriber(std::shared_ptr<Transcriber> transcriber) {
  TranscriberRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const int32_t handle = r.next_transcriber_handle++;
  r.transcribers[handle] = std::move(transcriber);
  return handle;
}

}  // namespace

// Every function that may raise goes through these two macros, so that no exception can
// cross the boundary: a bad argument becomes its "Invalid argument" line and -3, any other
// error the function's failure line and -1. Exactly one line per failure.
#define QUILLVANE_TRY try {
// The failure text is pasted between string literals and must be one itself: "create stream" logs
// "Failed to create stream: " and the error. The macro closes the brace that QUILLVANE_TRY opened,
// so the two belong in the same function. Handlers are tried in order, so the specific error type
// has to stand first.
#define QUILLVANE_CATCH(failure)                                \
  }                                                             \
  catch (const quillvane::InvalidArgumentError& error) {        \
    QV_LOG("Invalid argument: %s", error.what());               \
    return QUILLVANE_ERROR_INVALID_ARGUMENT;                    \
  }                                                             \
  catch (const std::exception& error) {                         \
    QV_LOG("Failed to " failure ": %s\n", error.what());        \
    return QUILLVANE_ERROR_UNKNOWN;                             \
  }                                                             \
  catch (...) {                                                 \
    QV_LOG("Failed to " failure ": %s\n", "unknown exception"); \
    return QUILLVANE_ERROR_UNKNOWN;                             \
  }

// Looks the handle up, or writes the invalid-handle line and returns -2.
#define QUILLVANE_FIND_TRANSCRIBER(variable, handle)                      \
  const std::shared_ptr<Transcriber> variable = find_transcriber(handle); \
  if ((variable) == nullptr) {                                            \
    QV_LOG("Quillvane transcriber handle is invalid: handle %d", handle); \
    return QUILLVANE_ERROR_INVALID_HANDLE;                                \
  }

// Null where the call needs memory: -3 instead of a crash.
#define QUILLVANE_REQUIRE(condition, what)   \
  if (!(condition)) {                        \
    QV_LOG("Invalid argument: %s", what);    \
    return QUILLVANE_ERROR_INVALID_ARGUMENT; \
  }

// Arguments are evaluated only while log_api_calls is set, so they must not carry side effects. It
// expands to an if without braces: use it as a statement of its own, not before an else.
#define QUILLVANE_LOG_CALL(...) \
  if (quillvane::log_api_calls) QV_LOG(__VA_ARGS__)

extern "C" {

int32_t quillvane_get_version(void) {
  QUILLVANE_LOG_CALL("%s", __func__);
  return QUILLVANE_HEADER_VERSION;
}

// Gives string literals, which the caller must not free. QUILLVANE_ERROR_UNKNOWN has no case of
// its own and shares the default with unlisted codes.
const char* quillvane_error_to_string(int32_t error_code) {
  switch (error_code) {
    case QUILLVANE_ERROR_NONE:
      return "Success";
    case QUILLVANE_ERROR_INVALID_HANDLE:
      return "Invalid handle";
    case QUILLVANE_ERROR_INVALID_ARGUMENT:
      return "Invalid argument";
    default:
      return "Unknown error";
  }
}

// Returns a handle of 0 or more, or a negative code. The order is check, log, collect options,
// construct, register, so a failure before registration leaves the registry unchanged.
int32_t quillvane_load_transcriber_from_files(const char* path, uint32_t model_arch,
                                              const transcriber_option_t* options, uint64_t options_count,
                                              int32_t quillvane_version) {
  QUILLVANE_TRY
  if (options == nullptr && options_count > 0) {
    // The loops below index options up to options_count, so this test has to precede them. Null
    // with a count of 0 is accepted and means no options.
    throw std::invalid_argument("options is null but options_count is " + std::to_string(options_count));
  }
  if (quillvane::log_api_calls) {
    QV_LOG(
        "quillvane_load_transcriber_from_files(path=%s, model_arch=%d, options=%p, options_count=%llu, "
        "quillvane_version=%d)",
        path != nullptr ? path : "(null)", static_cast<int>(model_arch), static_cast<const void*>(options),
        static_cast<unsigned long long>(options_count), quillvane_version);
    // Runs before the names are checked, hence the "(null)" text: passing a null pointer to %s is
    // undefined.
    for (uint64_t i = 0; i < options_count; ++i) {
      QV_LOG("  option[%llu] = %s=%s", static_cast<unsigned long long>(i),
             options[i].name != nullptr ? options[i].name : "(null)",
             options[i].value != nullptr ? options[i].value : "(null)");
    }
  }
  quillvane::TranscriberOptions transcriber_options;
  transcriber_options.model_source = quillvane::kModelSourceFiles;
  transcriber_options.model_path = path;
  transcriber_options.model_arch = model_arch;
  // Options are applied in array order on top of the three fields set above. A null name stops the
  // load, while a null value is passed on as it is.
  for (uint64_t i = 0; i < options_count; ++i) {
    if (options[i].name == nullptr) throw std::invalid_argument("option " + std::to_string(i) + " has no name");
    quillvane::apply_transcriber_option(transcriber_options, options[i].name, options[i].value);
  }
  // Constructed without the registry lock and before registering, so calls on other transcribers
  // go on during a load and no thread can find a half-built one.
  auto transcriber = std::make_unique<Transcriber>(transcriber_options);
  return register_transcriber(std::move(transcriber));
  QUILLVANE_CATCH("load transcriber")
}

// An unknown or already freed handle is a silent no-op: there is no result code and no
// invalid-handle line.
void quillvane_free_transcriber(int32_t transcriber_handle) {
  QUILLVANE_LOG_CALL("quillvane_free_transcriber(transcriber_handle=%d)", transcriber_handle);
  std::shared_ptr<Transcriber> freed;
  {
    TranscriberRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto entry = r.transcribers.find(transcriber_handle);
    if (entry == r.transcribers.end()) return;
    // Moved out first, because erase could otherwise destroy the last reference while the lock is
    // held.
    freed = std::move(entry->second);
    r.transcribers.erase(entry);
  }
  // Destroyed here, outside the registry lock, unless a call on it is still running: then
  // that call's end destroys it.
}

int32_t quillvane_transcribe_without_streaming(int32_t transcriber_handle, const float* audio_data,
                                               uint64_t audio_length, int32_t sample_rate, uint32_t flags,
                                               transcript_t** out_transcript) {
  // The casts match the format, since uint64_t is not unsigned long long on every platform.
  // Logging comes before the checks, so rejected calls show up too.
  QUILLVANE_LOG_CALL(
      "quillvane_transcribe_without_streaming(transcriber_handle=%d, audio_data=%p, audio_length=%llu, "
      "sample_rate=%d, flags=%d, out_transcript=%p)",
      transcriber_handle, static_cast<const void*>(audio_data), static_cast<unsigned long long>(audio_length),
      sample_rate, static_cast<int>(flags), static_cast<void*>(out_transcript));
  // The handle is checked first, so a bad handle with a null out_transcript gives -2, not -3. The
  // local pointer then holds the transcriber until this function returns, even if it is freed
  // meanwhile.
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_REQUIRE(out_transcript != nullptr, "out_transcript is null")
  QUILLVANE_REQUIRE(audio_data != nullptr || audio_length == 0, "audio_data is null")
  QUILLVANE_TRY
  transcriber->transcribe_without_streaming(audio_data, audio_length, sample_rate, out_transcript);
  return QUILLVANE_ERROR_NONE;
  QUILLVANE_CATCH("transcribe without streaming")
}

// The stream handle and the error codes share the return value, so a caller has to test for a
// negative result before using it as a handle.
int32_t quillvane_create_stream(int32_t transcriber_handle, uint32_t flags) {
  QUILLVANE_LOG_CALL("quillvane_create_stream(transcriber_handle=%d, flags=%d)", transcriber_handle,
                     static_cast<int>(flags));
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_TRY
  return transcriber->create_stream();
  QUILLVANE_CATCH("create stream")
}

// The registry knows only transcribers. stream_handle is resolved by the transcriber, and what it
// throws comes back as -3 for InvalidArgumentError or -1 for other exceptions.
int32_t quillvane_free_stream(int32_t transcriber_handle, int32_t stream_handle) {
  QUILLVANE_LOG_CALL("quillvane_free_stream(transcriber_handle=%d, stream_handle=%d)", transcriber_handle,
                     stream_handle);
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_TRY
  transcriber->free_stream(stream_handle);
  return QUILLVANE_ERROR_NONE;
  QUILLVANE_CATCH("free stream")
}

int32_t quillvane_start_stream(int32_t transcriber_handle, int32_t stream_handle) {
  QUILLVANE_LOG_CALL("quillvane_start_stream(transcriber_handle=%d, stream_handle=%d)", transcriber_handle,
                     stream_handle);
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_TRY
  transcriber->start_stream(stream_handle);
  return QUILLVANE_ERROR_NONE;
  QUILLVANE_CATCH("start stream")
}

int32_t quillvane_stop_stream(int32_t transcriber_handle, int32_t stream_handle) {
  QUILLVANE_LOG_CALL("quillvane_stop_stream(transcriber_handle=%d, stream_handle=%d)", transcriber_handle,
                     stream_handle);
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_TRY
  transcriber->stop_stream(stream_handle);
  return QUILLVANE_ERROR_NONE;
  QUILLVANE_CATCH("stop stream")
}

int32_t quillvane_transcribe_add_audio_to_stream(int32_t transcriber_handle, int32_t stream_handle,
                                                 const float* new_audio_data, uint64_t audio_length,
                                                 int32_t sample_rate, uint32_t flags) {
  QUILLVANE_LOG_CALL(
      "quillvane_transcribe_add_audio_to_stream(transcriber_handle=%d, stream_handle=%d, new_audio_data=%p, "
      "audio_length=%llu, sample_rate=%d, flags=%d)",
      transcriber_handle, stream_handle, static_cast<const void*>(new_audio_data),
      static_cast<unsigned long long>(audio_length), sample_rate, static_cast<int>(flags));
  // A null buffer with an audio_length of 12 gives -3 without reaching the transcriber; with 0 the
  // call goes through and the transcriber receives the null pointer.
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_REQUIRE(new_audio_data != nullptr || audio_length == 0, "new_audio_data is null")
  QUILLVANE_TRY
  transcriber->add_audio_to_stream(stream_handle, new_audio_data, audio_length, sample_rate);
  return QUILLVANE_ERROR_NONE;
  QUILLVANE_CATCH("add audio to stream")
}

// Only the transcriber fills out_transcript. With an unknown handle the function returns before
// that and leaves the caller's pointer as it was, so test the result code before reading the
// transcript.
int32_t quillvane_transcribe_stream(int32_t transcriber_handle, int32_t stream_handle, uint32_t flags,
                                    transcript_t** out_transcript) {
  QUILLVANE_LOG_CALL(
      "quillvane_transcribe_stream(transcriber_handle=%d, stream_handle=%d, flags=%d, out_transcript=%p)",
      transcriber_handle, stream_handle, static_cast<int>(flags), static_cast<void*>(out_transcript));
  QUILLVANE_FIND_TRANSCRIBER(transcriber, transcriber_handle)
  QUILLVANE_REQUIRE(out_transcript != nullptr, "out_transcript is null")
  QUILLVANE_TRY
  transcriber->transcribe_stream(stream_handle, flags, out_transcript);
  return QUILLVANE_ERROR_NONE;
  QUILLVANE_CATCH("transcribe stream")
}

}  // extern "C"
