#ifndef QUILLVANE_TRANSCRIBER_LINE_H
#define QUILLVANE_TRANSCRIBER_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillvane {

// The engine's view of one transcript line: one speech segment of a stream.
struct TranscriberLine {
  std::optional<std::string> text;  // absent when the transcriber has no speech model
  std::vector<float> audio_data;    // 16 kHz copy of the segment when audio is returned
  float start_time = 0.0f;
  float duration = 0.0f;
  bool is_complete = false;
  bool is_updated = false;
  bool is_new = false;
  bool has_text_changed = false;
  bool has_speaker_id = false;
  uint64_t id = 0;
  uint32_t last_transcription_latency_ms = 0;
  uint64_t speaker_id = 0;
  uint32_t speaker_index = 0;
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_LINE_H
