// One speech segment found by the segmenter; one segment becomes one transcript line.
#ifndef QUILLVANE_VOICE_ACTIVITY_SEGMENT_H
#define QUILLVANE_VOICE_ACTIVITY_SEGMENT_H

#include <cstddef>
#include <vector>

namespace quillvane {

struct VoiceActivitySegment {
  std::vector<float> audio;   // 16 kHz samples, look-behind audio included
  float start_time = 0.0f;    // seconds from the segmenter's start to the first sample of audio
  float end_time = 0.0f;      // seconds from the segmenter's start to just after the last processed sample
  bool is_complete = false;   // closed; will not change again
  bool just_updated = false;  // opened, grown or closed since the segment was last taken
};

// A segment handed out for transcription, with its position among the run's segments.
struct IndexedSegment {
  size_t index = 0;
  VoiceActivitySegment segment;
};

}  // namespace quillvane

#endif  // QUILLVANE_VOICE_ACTIVITY_SEGMENT_H
