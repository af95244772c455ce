/*
 * Stores one channel of float samples as a list of chunks, so that growing it leaves earlier
 * samples in place. Copies share the chunks, and ownsTail_ tells whether this channel may write
 * into the free room of the last one. A chunk takes the current size_ as its start, so size_ is
 * advanced only after the chunk has been added. Readers take a chunk's end from the next start or
 * from size_, not from its capacity.
 */
#include "app/document/audio-channel.h"

#include <algorithm>
#include <utility>

namespace quillvane::app {
namespace {

std::shared_ptr<float[]> allocateSamples(std::int64_t count) {
  // Not zeroed: only written samples are ever read, and untouched pages cost no memory.
  return std::make_shared_for_overwrite<float[]>(static_cast<std::size_t>(count));
}

}  // namespace

AudioChannel::AudioChannel(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), static_cast<std::size_t>(kMaxChunkSamples));
    auto chunk = allocateSamples(static_cast<std::int64_t>(count));
    std::copy_n(samples.begin(), count, chunk.get());
    addChunk(std::move(chunk), static_cast<std::int64_t>(count), true);
    size_ += static_cast<std::int64_t>(count);
    samples = samples.subspan(count);
  }
}

AudioChannel::AudioChannel(const AudioChannel& other) : chunks_(other.chunks_), size_(other.size_) {}

AudioChannel& AudioChannel::operator=(const AudioChannel& other) {
  if (this != &other) {
    chunks_ = other.chunks_;
    size_ = other.size_;
    // The source may still fill the free room of the shared last chunk. This copy therefore starts
    // a new chunk on its next append, and its own size_ keeps it from reading what the source adds
    // later.
    ownsTail_ = false;
  }
  return *this;
}

AudioChannel::AudioChannel(AudioChannel&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      size_(std::exchange(other.size_, 0)),
      ownsTail_(std::exchange(other.ownsTail_, false)) {
  // A moved-from container may still hold elements; clearing it makes the chunks agree with the
  // size of 0.
  other.chunks_.clear();
}

AudioChannel& AudioChannel::operator=(AudioChannel&& other) noexcept {
  if (this != &other) {
    chunks_ = std::move(other.chunks_);
    size_ = std::exchange(other.size_, 0);
    ownsTail_ = std::exchange(other.ownsTail_, false);
    other.chunks_.clear();
  }
  return *this;
}

void AudioChannel::addChunk(std::shared_ptr<float[]> samples, std::int64_t capacity, bool owned) {
  chunks_.push_back(Chunk{std::move(samples), size_, capacity});
  ownsTail_ = owned;
}

std::span<const float> AudioChannel::chunkSamples(std::size_t index) const {
  const Chunk& chunk = chunks_[index];
  // A chunk can end before its capacity: if a copy of 300 samples in a chunk of 1000 is appended
  // to, the new chunk starts at 300 and the old one yields 300 samples.
  const std::int64_t end = index + 1 < chunks_.size() ? chunks_[index + 1].start : size_;
  return {chunk.samples.get(), static_cast<std::size_t>(end - chunk.start)};
}

// Gives room for at most `wanted` samples, possibly fewer, at the end of the channel. It does not
// advance size_; the caller fills the span and then adds its length.
std::span<float> AudioChannel::writableRoom(std::int64_t wanted) {
  if (ownsTail_ && !chunks_.empty()) {
    const Chunk& tail = chunks_.back();
    const std::int64_t used = size_ - tail.start;
    if (used < tail.capacity) {
      return {tail.samples.get() + used, static_cast<std::size_t>(std::min(wanted, tail.capacity - used))};
    }
  }
  // Each new chunk doubles the last one's room, so a long recording soon fills whole chunks
  // while a short one stays small.
  const std::int64_t grown = chunks_.empty() ? kMinChunkSamples : 2 * chunks_.back().capacity;
  // The limit is applied last, so even a large request gets at most kMaxChunkSamples and the
  // caller has to loop. Within the limits, a request for 100 after a chunk of 4096 allocates 8192.
  const std::int64_t capacity = std::min(kMaxChunkSamples, std::max({wanted, grown, kMinChunkSamples}));
  addChunk(allocateSamples(capacity), capacity, true);
  return {chunks_.back().samples.get(), static_cast<std::size_t>(std::min(wanted, capacity))};
}

void AudioChannel::append(std::span<const float> samples) {
  // The first pass may only fill what is left of the last chunk; later passes go into new ones.
  while (!samples.empty()) {
    const std::span<float> room = writableRoom(static_cast<std::int64_t>(samples.size()));
    std::copy_n(samples.begin(), room.size(), room.begin());
    size_ += static_cast<std::int64_t>(room.size());
    samples = samples.subspan(room.size());
  }
}

void AudioChannel::appendSilence(std::int64_t count) {
  // Never written to: no channel owns it.
  static const std::shared_ptr<float[]> kSilentChunk = std::make_shared<float[]>(kMaxChunkSamples, 0.0f);
  while (count > 0) {
    // Room in an owned last chunk is used up first, since adding the shared silent chunk behind it
    // would leave that room unused for good.
    const bool tailHasRoom = ownsTail_ && !chunks_.empty() && size_ - chunks_.back().start < chunks_.back().capacity;
    if (!tailHasRoom && count >= kMaxChunkSamples) {
      // Long silence costs a list entry instead of sample memory. With no room in the last chunk,
      // 2.5 times kMaxChunkSamples adds the shared chunk twice and writes zeros for the remaining
      // half into a new chunk. Marking it as not owned keeps later audio from being written into
      // it.
      addChunk(kSilentChunk, kMaxChunkSamples, false);
      size_ += kMaxChunkSamples;
      count -= kMaxChunkSamples;
      continue;
    }
    const std::span<float> room = writableRoom(count);
    std::fill(room.begin(), room.end(), 0.0f);
    size_ += static_cast<std::int64_t>(room.size());
    count -= static_cast<std::int64_t>(room.size());
  }
}

void AudioChannel::copyRange(std::int64_t from, std::int64_t to, std::vector<float>& out) const {
  from = std::clamp<std::int64_t>(from, 0, size_);
  // Using `from` as the lower bound makes a reversed range empty. Samples are appended to `out`,
  // whose earlier content stays.
  to = std::clamp<std::int64_t>(to, from, size_);
  if (from == to) return;
  // The chunk holding `from`: the last one starting at or before it.
  auto index = static_cast<std::size_t>(
      std::upper_bound(chunks_.begin(), chunks_.end(), from,
                       [](std::int64_t offset, const Chunk& chunk) { return offset < chunk.start; }) -
      chunks_.begin() - 1);
  // The index is valid because the first chunk starts at 0 and `from` is below size_ here. For
  // chunks starting at 0 and 300, the range 250 to 350 takes 50 samples from each.
  for (; index < chunks_.size() && from < to; ++index) {
    const std::span<const float> samples = chunkSamples(index);
    const std::int64_t start = chunks_[index].start;
    const std::int64_t end = std::min<std::int64_t>(to, start + static_cast<std::int64_t>(samples.size()));
    out.insert(out.end(), samples.begin() + (from - start), samples.begin() + (end - start));
    from = end;
  }
}

std::vector<float> AudioChannel::toVector() const {
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(size_));
  copyRange(0, size_, samples);
  return samples;
}

void AudioChannel::forEachChunk(const std::function<void(std::span<const float>)>& visit) const {
  for (std::size_t index = 0; index < chunks_.size(); ++index) {
    const std::span<const float> samples = chunkSamples(index);
    if (!samples.empty()) visit(samples);
  }
}

// Counts room, not samples or memory held by this channel alone: shared chunks count in full, and
// the silent chunk counts once per use.
std::int64_t AudioChannel::capacity() const {
  std::int64_t total = 0;
  for (const Chunk& chunk : chunks_) total += chunk.capacity;
  return total;
}

}  // namespace quillvane::app
