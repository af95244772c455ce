// One channel of recorded audio (48 kHz mono float) that grows by appending.
//
// Samples live in shared chunks that are allocated once and never move, so copying a channel
// (for the save snapshot, or for a player) costs a few pointers instead of the audio. A copy
// reads only the samples the channel held when it was made: the channel that allocated the
// last chunk keeps appending into that chunk's room, which no copy reads, while copies that
// append start chunks of their own. A chunk is allocated at its full size once; chunks start
// small and double up to kMaxChunkSamples, so a channel holds its samples and at most one
// chunk's room more.
//
// Thread safety: a channel that is being appended to must be copied under the same lock
// as the appends; copies made from it may be read and copied on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quillvane::app {

class AudioChannel {
 public:
  // Chunks grow from kMinChunkSamples to kMaxChunkSamples by doubling.
  static constexpr std::int64_t kMinChunkSamples = std::int64_t{1} << 14;
  static constexpr std::int64_t kMaxChunkSamples = std::int64_t{1} << 20;

  AudioChannel() = default;
  // Holds exactly the samples, in chunks of at most kMaxChunkSamples.
  explicit AudioChannel(std::span<const float> samples);
  explicit AudioChannel(const std::vector<float>& samples) : AudioChannel(std::span<const float>(samples)) {}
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
  // Samples the chunks have room for (shared silence counted in full), at least size().
  std::int64_t capacity() const;

  bool operator==(const AudioChannel& other) const { return toVector() == other.toVector(); }

 private:
  struct Chunk {
    std::shared_ptr<float[]> samples;
    std::int64_t start = 0;     // offset of its first sample in the channel
    std::int64_t capacity = 0;  // samples the buffer has room for
  };

  // The samples of chunk `index` that belong to this channel.
  std::span<const float> chunkSamples(std::size_t index) const;
  // Room at the end of the last chunk this channel may write, starting a new chunk with room
  // for up to `wanted` samples when there is none. Never empty for `wanted` > 0.
  std::span<float> writableRoom(std::int64_t wanted);
  void addChunk(std::shared_ptr<float[]> samples, std::int64_t capacity, bool owned);

  std::vector<Chunk> chunks_;
  std::int64_t size_ = 0;
  // Whether this channel made its last chunk and may fill the rest of it. Copies never do:
  // the room beyond this channel's samples belongs to the channel they were copied from.
  bool ownsTail_ = false;
};

}  // namespace quillvane::app
