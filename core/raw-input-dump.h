// The optional dump of the raw audio a stream receives, as a mono 16-bit WAV file, for
// studying a recording that transcribed badly. The file grows by appending: each write adds
// the samples received since the previous one and patches the header sizes, so a dump of
// any length costs time linear in its audio and keeps only the unwritten samples in memory.
//
// The file's rate is the rate of the first input; input at another rate is converted to
// it, so the header always describes the audio. Thread-safe, with two locks: one for the
// samples kept in memory (held only to keep or take them) and one for the file (held
// while writing). A stream keeps its input under its own input lock, so the dump's order
// is the stream's, and writes the file after releasing every lock of the stream.
#ifndef QUILLVANE_RAW_INPUT_DUMP_H
#define QUILLVANE_RAW_INPUT_DUMP_H

#include <cstddef>
#include <cstdint>
#include <functional>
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

  // Keeps the samples in memory. Returns whether a write is due: the raw input received
  // crossed a multiple of 16,000 samples.
  bool keep(const float* samples, size_t count, int32_t sample_rate);
  // Writes what is kept, unless another call is writing the file (the samples then wait
  // for the next write). A file that cannot be opened is reported ("Failed to open WAV
  // file: <reason>") and the samples are dropped; the stream goes on.
  void write_kept();
  // keep(), then write_kept() when a write is due.
  void append(const float* samples, size_t count, int32_t sample_rate);

  // Writes everything kept, after a write in progress, creating a header-only file when
  // nothing was received yet.
  void flush();

  // Called at the start of every file write, with the file lock held. For tests only;
  // set it while no dump is in use.
  static void set_write_hook_for_testing(std::function<void(const std::string& path)> hook);

 private:
  void write_taken();  // caller holds file_mutex_

  std::string path_;

  std::mutex kept_mutex_;
  uint32_t file_rate_ = 0;                    // 0 until the first input
  std::optional<StreamResampler> converter_;  // for input at a rate other than file_rate_
  std::vector<float> kept_;                   // samples at file_rate_ not yet taken for the file
  uint64_t received_ = 0;                     // raw samples received

  std::mutex file_mutex_;
  uint64_t written_ = 0;  // samples in the file
  bool created_ = false;
};

}  // namespace quillvane

#endif  // QUILLVANE_RAW_INPUT_DUMP_H
