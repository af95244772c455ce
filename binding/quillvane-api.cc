/*
 * Translates between C++ values and the engine's C records. Arguments go in as pointers borrowed
 * for the length of the call, so nothing is copied on the way in except the small option records.
 * Results pass through check() before any output is read, and transcripts come out as values that
 * own their text and audio. Transcribers and streams are plain integer handles that the caller
 * keeps and must free.
 */
#include "quillvane-api.h"

#include <algorithm>

#include "quillvane-c-api.h"
#include "quillvane-error.h"

namespace QuillvaneVoice {
namespace {

// A null text leaves the line's text at its default, since building a string from a null pointer
// is undefined.
TranscriptLine copyLine(const transcript_line_t& record) {
  TranscriptLine line;
  if (record.text != nullptr) line.text = record.text;
  line.startTime = record.start_time;
  line.duration = record.duration;
  line.lineId = record.id;
  line.isComplete = record.is_complete != 0;
  line.isUpdated = record.is_updated != 0;
  line.isNew = record.is_new != 0;
  line.hasTextChanged = record.has_text_changed != 0;
  line.hasSpeakerId = record.has_speaker_id != 0;
  line.speakerId = record.speaker_id;
  line.speakerIndex = record.speaker_index;
  // Audio only for a line this call changed: the caller has the others' audio from the
  // call that last changed them, and copying every line's audio at every request would
  // cost time and memory in proportion to the whole session.
  if (record.is_updated != 0 && record.audio_data != nullptr && record.audio_data_count > 0) {
    // A longer line keeps only its first maxCopiedAudioSamples samples; the rest is not copied.
    const uint64_t count = std::min<uint64_t>(record.audio_data_count, TranscriptLine::maxCopiedAudioSamples);
    line.audioData.emplace(record.audio_data, record.audio_data + count);
  }
  return line;
}

// Copies everything at once: the engine's memory stays the engine's and is only valid
// until the next call on the same stream.
Transcript copyTranscript(const transcript_t* transcript) {
  Transcript copy;
  if (transcript == nullptr || transcript->line_count == 0 || transcript->lines == nullptr) return copy;
  copy.lines.reserve(transcript->line_count);
  for (uint64_t i = 0; i < transcript->line_count; ++i) copy.lines.push_back(copyLine(transcript->lines[i]));
  return copy;
}

}  // namespace

const QuillvaneAPI& QuillvaneAPI::shared() {
  static const QuillvaneAPI instance;
  return instance;
}

// Results of 0 or more pass through because some carry a value: createStream() returns its handle
// this way.
int32_t QuillvaneAPI::check(int32_t result) {
  if (result < 0) throw QuillvaneError::fromResult(result);
  return result;
}

int32_t QuillvaneAPI::getVersion() const { return quillvane_get_version(); }

std::string QuillvaneAPI::errorToString(int32_t code) const {
  const char* text = quillvane_error_to_string(code);
  // A null text becomes an empty string.
  return text != nullptr ? text : "";
}

int32_t QuillvaneAPI::loadTranscriberFromFiles(const std::string& path, ModelArch modelArch,
                                               const std::vector<TranscriberOption>& options) const {
  std::vector<transcriber_option_t> records;
  records.reserve(options.size());
  // The records point into the strings of `options`, which outlive the call; a temporary copy of
  // an option here would leave them dangling.
  for (const TranscriberOption& option : options) records.push_back({option.name.c_str(), option.value.c_str()});
  return quillvane_load_transcriber_from_files(path.c_str(), rawValue(modelArch),
                                               records.empty() ? nullptr : records.data(), records.size(),
                                               quillvaneHeaderVersion);
}

void QuillvaneAPI::freeTranscriber(int32_t transcriber) const noexcept { quillvane_free_transcriber(transcriber); }

Transcript QuillvaneAPI::transcribeWithoutStreaming(int32_t transcriber, std::span<const float> audio,
                                                    int32_t sampleRate, uint32_t flags) const {
  transcript_t* out = nullptr;
  // A negative result throws here, so `out` is read only after success; if it is still null, the
  // transcript is empty.
  check(quillvane_transcribe_without_streaming(transcriber, audio.data(), audio.size(), sampleRate, flags, &out));
  return copyTranscript(out);
}

int32_t QuillvaneAPI::createStream(int32_t transcriber, uint32_t flags) const {
  return check(quillvane_create_stream(transcriber, flags));
}

void QuillvaneAPI::freeStream(int32_t transcriber, int32_t stream) const {
  check(quillvane_free_stream(transcriber, stream));
}

void QuillvaneAPI::startStream(int32_t transcriber, int32_t stream) const {
  check(quillvane_start_stream(transcriber, stream));
}

void QuillvaneAPI::stopStream(int32_t transcriber, int32_t stream) const {
  check(quillvane_stop_stream(transcriber, stream));
}

void QuillvaneAPI::addAudioToStream(int32_t transcriber, int32_t stream, std::span<const float> audio,
                                    int32_t sampleRate, uint32_t flags) const {
  check(quillvane_transcribe_add_audio_to_stream(transcriber, stream, audio.data(), audio.size(), sampleRate, flags));
}

// Nothing here locks. A call on the same stream from another thread before the copy ends would
// invalidate the lines being read, so callers must serialise their use of a stream, as
// MicTranscriber does with its mutex.
Transcript QuillvaneAPI::transcribeStream(int32_t transcriber, int32_t stream, uint32_t flags) const {
  transcript_t* out = nullptr;
  check(quillvane_transcribe_stream(transcriber, stream, flags, &out));
  return copyTranscript(out);
}

}  // namespace QuillvaneVoice
