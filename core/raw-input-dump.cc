/*
 * Collects a stream's audio in memory and moves it to a WAV file in batches. Samples enter through
 * keep(), which brings them to the file's rate; write_kept() and flush() both end in
 * write_taken(), which does the file work. Where both locks are needed, the file lock is taken
 * first and kept_mutex_ inside it, an order that must hold to avoid a deadlock.
 */
#include "core/raw-input-dump.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "core/path-utils.h"
#include "core/quillvane-utils/logger.h"
#include "core/wav-writer.h"

namespace quillvane {
namespace {

constexpr uint64_t kWriteInterval = 16000;  // raw samples between writes

// Announces a dump file once per process, however often it is written.
bool first_announcement(const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> announced;
  std::lock_guard<std::mutex> lock(mutex);
  return announced.insert(path).second;
}

std::function<void(const std::string&)>& write_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool write_at(FILE* file, long offset, const uint8_t* bytes, size_t count) {
  return std::fseek(file, offset, SEEK_SET) == 0 && (count == 0 || std::fwrite(bytes, 1, count, file) == count);
}

}  // namespace

RawInputDump::RawInputDump(const std::string& directory, const std::string& file_name) {
  if (directory.empty()) return;
  path_ = append_path_component(directory, file_name);
  std::filesystem::create_directory(directory);
  // Without this, an old dump would stay on disk when no write ever follows.
  std::filesystem::remove(path_);
}

void RawInputDump::set_write_hook_for_testing(std::function<void(const std::string& path)> hook) {
  write_hook() = std::move(hook);
}

bool RawInputDump::keep(const float* samples, size_t count, int32_t sample_rate) {
  if (!enabled() || samples == nullptr || count == 0 || sample_rate <= 0) return false;
  std::lock_guard<std::mutex> lock(kept_mutex_);
  const auto rate = static_cast<uint32_t>(sample_rate);
  if (file_rate_ == 0) file_rate_ = rate;
  if (rate == file_rate_) {
    kept_.insert(kept_.end(), samples, samples + count);
  } else {
    // An existing converter is kept while the input rate stays the same, since it carries its
    // position from block to block; a new rate replaces it and starts afresh.
    if (!converter_ || converter_->from_rate() != rate) converter_.emplace(rate, file_rate_);
    converter_->process(samples, count, kept_);
  }
  const uint64_t before = received_;
  received_ += count;
  // With 15,900 samples received, 200 more give 16,100: the quotient goes from 0 to 1 and a write
  // is due. A block that crosses several multiples still reports one write.
  return received_ / kWriteInterval != before / kWriteInterval;
}

void RawInputDump::write_kept() {
  if (!enabled()) return;
  std::unique_lock<std::mutex> file_lock(file_mutex_, std::try_to_lock);
  if (file_lock.owns_lock()) write_taken();
}

void RawInputDump::append(const float* samples, size_t count, int32_t sample_rate) {
  if (keep(samples, count, sample_rate)) write_kept();
}

void RawInputDump::flush() {
  if (!enabled()) return;
  std::lock_guard<std::mutex> file_lock(file_mutex_);
  write_taken();
}

// The samples are taken while the file lock is held, so writes follow the order in which
// the samples were kept.
void RawInputDump::write_taken() {
  std::vector<float> samples;
  uint32_t rate;
  {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    // The swap empties kept_ without copying samples, so keep() is held up only briefly and can go
    // on during the file access below.
    samples.swap(kept_);
    rate = file_rate_;
  }
  if (write_hook()) write_hook()(path_);
  if (first_announcement(path_)) QV_LOG("Saving audio data to WAV file: '%s'", path_.c_str());
  // "r+b" leaves the existing content in place for patching, where "wb" would truncate it.
  FILE* file = std::fopen(path_.c_str(), created_ ? "r+b" : "wb");
  if (file == nullptr) {
    std::perror("Failed to open WAV file");
    return;
  }
  // A new file starts with its header; later samples go after the ones already written,
  // and then the header's two sizes are patched to count them.
  const bool fresh = !created_;
  created_ = true;
  std::vector<uint8_t> bytes;
  if (fresh) {
    const auto header = wav_header(rate, 0);
    bytes.assign(header.begin(), header.end());
  }
  append_pcm16(samples.data(), samples.size(), bytes);
  // At 2 bytes a sample, 16,000 samples already written put the next one 32,000 bytes after the
  // header.
  const long offset = fresh ? 0 : static_cast<long>(kWavHeaderSize + 2 * written_);
  bool ok = write_at(file, offset, bytes.data(), bytes.size());
  if (ok) {
    // Counted only after write_at() succeeded, so after a failure the next batch starts at the
    // same offset.
    written_ += samples.size();
    const auto header = wav_header(rate, written_);
    ok = write_at(file, 4, &header[4], 4) && write_at(file, 40, &header[40], 4);
  }
  // fclose() comes first in the condition, so the file is closed even when a write failed.
  if (std::fclose(file) != 0 || !ok) std::perror("Failed to write WAV file");
}

}  // namespace quillvane
