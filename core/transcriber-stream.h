// One audio stream of a transcriber: a segmenter, audio waiting to be segmented, the
// stream's transcript lines, and the optional dump of the raw input.
#ifndef QUILLVANE_TRANSCRIBER_STREAM_H
#define QUILLVANE_TRANSCRIBER_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/raw-input-dump.h"
#include "core/stream-resampler.h"
#include "core/transcript-stream-output.h"
#include "core/voice-activity-detector.h"

namespace quillvane {

class TranscriberStream {
 public:
  // With a non-empty save_input_wav_path, creates that directory (one level) and removes
  // a previous dump file of this stream; a failure to create the directory is raised.
  TranscriberStream(std::unique_ptr<VoiceActivityDetector> vad, int32_t id, const std::string& save_input_wav_path);

  // Dumps the raw samples, converts them to 16 kHz and appends them to new_audio_buffer.
  // The conversion carries its position from call to call, so N samples at rate R always
  // add up to N * 16000 / R samples. The caller holds stream_mutex.
  void add_to_new_audio_buffer(const float* samples, uint64_t count, int32_t sample_rate);

  // "input_batch.wav" for the batch stream (id -1), else "input_<id>.wav".
  std::string get_wav_filename() const;

  // Appends raw input to the dump (see RawInputDump); null samples flush (always write).
  void save_audio_data_to_wav(const float* samples, uint64_t count, int32_t sample_rate);

  const std::unique_ptr<VoiceActivityDetector> vad;
  std::mutex stream_mutex;  // guards vad and new_audio_buffer
  const std::unique_ptr<TranscriptStreamOutput> output;
  std::vector<float> new_audio_buffer;  // 16 kHz audio not yet segmented
  const int32_t id;

 private:
  RawInputDump dump;
  std::optional<StreamResampler> resampler;  // from the rate of the latest input to 16 kHz
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_STREAM_H
