// One channel of recorded audio (48 kHz mono float) that grows by appending.
//
// Samples live in shared, immutable-once-shared chunks, so copying a channel (for the save
// snapshot, or for a player) costs a few pointers instead of the audio. After a channel has
// been copied, further appends go to a new chunk and the copy never sees them.
//
// Thread safety: a channel that is being appended to must be copied under the same lock
// as the appends; copies made from it may be read and copied on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quillvane::app {

class AudioChannel {
 public:
  // Appends fill a chunk up to this many samples before starting a new one.
  static constexpr std::int64_t kMaxChunkSamples = std::int64_t{1} << 20;

  AudioChannel() = default;
  explicit AudioChannel(std::vector<float> samples);
  AudioChannel(const AudioChannel& other);
  AudioChannel& operator=(const AudioChannel& other);
  AudioChannel(AudioChannel&& other) noexcept;
  AudioChannel& operator=(AudioChannel&& other) noexcept;

  std::int64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void append(std::span<const float> samples);
  // Appends `count` zero samples; whole chunks of them share one buffer, so silence as long
  // as a recording costs next to no memory.
  void appendSilence(std::int64_t count);
  // Appends the samples of [from, to) (clipped to the channel) to `out`.
  void copyRange(std::int64_t from, std::int64_t to, std::vector<float>& out) const;
  std::vector<float> toVector() const;
  // Calls `visit` with every stored stretch of samples, in order.
  void forEachChunk(const std::function<void(std::span<const float>)>& visit) const;

  bool operator==(const AudioChannel& other) const { return toVector() == other.toVector(); }

 private:
  // Whether the last chunk is this channel's alone and has room left.
  bool tailWritable() const;
  using Chunk = std::shared_ptr<std::vector<float>>;

  std::vector<Chunk> chunks_;
  std::vector<std::int64_t> chunkStarts_;  // offset of each chunk's first sample
  std::int64_t size_ = 0;
  // Set when the last chunk has been handed to a copy; it must not change any more.
  mutable std::atomic<bool> tailShared_{false};
};

}  // namespace quillvane::app
