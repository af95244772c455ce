// One speech segment found by the segmenter; one segment becomes one transcript line.
#ifndef QUILLVANE_VOICE_ACTIVITY_SEGMENT_H
#define QUILLVANE_VOICE_ACTIVITY_SEGMENT_H

#include <vector>

namespace quillvane {

struct VoiceActivitySegment {
  std::vector<float> audio;   // 16 kHz samples, look-behind audio included
  float start_time = 0.0f;    // seconds from the segmenter's start to the first sample of audio
  float end_time = 0.0f;      // seconds from the segmenter's start to just after the last processed sample
  bool is_complete = false;   // closed; will not change again
  bool just_updated = false;  // opened, grown or closed by the latest process_audio (or stop)
};

}  // namespace quillvane

#endif  // QUILLVANE_VOICE_ACTIVITY_SEGMENT_H
