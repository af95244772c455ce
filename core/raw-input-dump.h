// The optional dump of the raw audio a stream receives, as a mono 16-bit WAV file, for
// studying a recording that transcribed badly. The file grows by appending: each write adds
// the samples received since the previous one and patches the header sizes, so a dump of
// any length costs time linear in its audio and keeps only the unwritten samples in memory.
//
// The file's rate is the rate of the first input; input at another rate is converted to
// it, so the header always describes the audio. Thread-safe: the file is written under the
// dump's own lock, never under a lock that other calls of the stream need.
#ifndef QUILLVANE_RAW_INPUT_DUMP_H
#define QUILLVANE_RAW_INPUT_DUMP_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/stream-resampler.h"

namespace quillvane {

class RawInputDump {
 public:
  // An empty directory means no dump. Otherwise creates the directory (one level; an
  // existing one is fine) and removes a previous file of this name; failing to create the
  // directory throws std::filesystem::filesystem_error.
  RawInputDump(const std::string& directory, const std::string& file_name);

  bool enabled() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Keeps the samples and writes what is kept each time the raw input received crosses a
  // multiple of 16,000 samples. A file that cannot be opened is reported ("Failed to open
  // WAV file: <reason>") and the samples are dropped; the stream goes on.
  void append(const float* samples, size_t count, int32_t sample_rate);

  // Writes everything kept, creating a header-only file when nothing was received yet.
  void flush();

 private:
  void write_kept();  // caller holds mutex_

  std::mutex mutex_;
  std::string path_;
  uint32_t file_rate_ = 0;                    // 0 until the first input
  std::optional<StreamResampler> converter_;  // for input at a rate other than file_rate_
  std::vector<float> kept_;                   // samples at file_rate_ not yet in the file
  uint64_t received_ = 0;                     // raw samples received
  uint64_t written_ = 0;                      // samples in the file
  bool created_ = false;
};

}  // namespace quillvane

#endif  // QUILLVANE_RAW_INPUT_DUMP_H
