#include "app/document/audio-channel.h"

#include <algorithm>
#include <utility>

namespace quillvane::app {

AudioChannel::AudioChannel(std::vector<float> samples) { append(samples); }

AudioChannel::AudioChannel(const AudioChannel& other)
    : chunks_(other.chunks_), chunkStarts_(other.chunkStarts_), size_(other.size_) {
  other.tailShared_.store(true);
  tailShared_.store(true);
}

AudioChannel& AudioChannel::operator=(const AudioChannel& other) {
  if (this != &other) {
    other.tailShared_.store(true);
    chunks_ = other.chunks_;
    chunkStarts_ = other.chunkStarts_;
    size_ = other.size_;
    tailShared_.store(true);
  }
  return *this;
}

AudioChannel::AudioChannel(AudioChannel&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      chunkStarts_(std::move(other.chunkStarts_)),
      size_(std::exchange(other.size_, 0)),
      tailShared_(other.tailShared_.load()) {
  other.chunks_.clear();
  other.chunkStarts_.clear();
}

AudioChannel& AudioChannel::operator=(AudioChannel&& other) noexcept {
  if (this != &other) {
    chunks_ = std::move(other.chunks_);
    chunkStarts_ = std::move(other.chunkStarts_);
    size_ = std::exchange(other.size_, 0);
    tailShared_.store(other.tailShared_.load());
    other.chunks_.clear();
    other.chunkStarts_.clear();
  }
  return *this;
}

bool AudioChannel::tailWritable() const {
  return !chunks_.empty() && !tailShared_.load() &&
         static_cast<std::int64_t>(chunks_.back()->size()) < kMaxChunkSamples;
}

void AudioChannel::append(std::span<const float> samples) {
  while (!samples.empty()) {
    if (!tailWritable()) {
      chunks_.push_back(std::make_shared<std::vector<float>>());
      chunkStarts_.push_back(size_);
      tailShared_.store(false);
    }
    std::vector<float>& tail = *chunks_.back();
    const auto room = static_cast<std::size_t>(kMaxChunkSamples) - tail.size();
    const std::size_t count = std::min(room, samples.size());
    tail.insert(tail.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
    size_ += static_cast<std::int64_t>(count);
    samples = samples.subspan(count);
  }
}

void AudioChannel::appendSilence(std::int64_t count) {
  // Never written to: a channel marks its tail shared after appending it.
  static const Chunk kSilentChunk =
      std::make_shared<std::vector<float>>(static_cast<std::size_t>(kMaxChunkSamples), 0.0f);
  if (tailWritable()) {
    const std::int64_t room = kMaxChunkSamples - static_cast<std::int64_t>(chunks_.back()->size());
    const std::int64_t filled = std::min(room, count);
    chunks_.back()->resize(chunks_.back()->size() + static_cast<std::size_t>(filled), 0.0f);
    size_ += filled;
    count -= filled;
  }
  for (; count >= kMaxChunkSamples; count -= kMaxChunkSamples) {
    chunks_.push_back(kSilentChunk);
    chunkStarts_.push_back(size_);
    size_ += kMaxChunkSamples;
    tailShared_.store(true);
  }
  if (count > 0) {
    chunks_.push_back(std::make_shared<std::vector<float>>(static_cast<std::size_t>(count), 0.0f));
    chunkStarts_.push_back(size_);
    size_ += count;
    tailShared_.store(false);
  }
}

void AudioChannel::copyRange(std::int64_t from, std::int64_t to, std::vector<float>& out) const {
  from = std::clamp<std::int64_t>(from, 0, size_);
  to = std::clamp<std::int64_t>(to, from, size_);
  if (from == to) return;
  // The chunk holding `from`: the last one starting at or before it.
  auto index = static_cast<std::size_t>(std::upper_bound(chunkStarts_.begin(), chunkStarts_.end(), from) -
                                        chunkStarts_.begin() - 1);
  for (; index < chunks_.size() && from < to; ++index) {
    const std::vector<float>& chunk = *chunks_[index];
    const std::int64_t start = chunkStarts_[index];
    const std::int64_t end = std::min<std::int64_t>(to, start + static_cast<std::int64_t>(chunk.size()));
    out.insert(out.end(), chunk.begin() + (from - start), chunk.begin() + (end - start));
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
  for (const Chunk& chunk : chunks_) {
    if (!chunk->empty()) visit(std::span<const float>(*chunk));
  }
}

}  // namespace quillvane::app
