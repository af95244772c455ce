/*
 * Turns raw lines into a sorted list with one entry per id, then optionally removes microphone
 * lines that overlap system audio. Merging comes first, so the echo test sees joined texts and
 * unique ids. To avoid comparing every pair of lines, that test uses an index from whole seconds
 * to the system lines touching them. The index holds pointers into the vector of lines, which must
 * stay unchanged while it is in use.
 */
#include "app/document/line-normalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quillvane::app {
namespace {

// Lines are looked up by the whole Unix seconds they touch. A line touching more seconds
// than this, or with times too large or not finite, is compared with every line instead,
// so that a line from a damaged file cannot make the lookup huge.
constexpr std::int64_t kMaxBucketsPerLine = 4 * 3600;
// Up to this size a double holds every whole number exactly, and the casts to int64 below stay in
// range.
constexpr double kMaxExactSeconds = 9007199254740992.0;  // 2^53

struct SecondSpan {
  std::int64_t first = 0;
  std::int64_t last = -1;
};

// Both ends are included: Unix times 10.4 to 12.1 give the seconds 10, 11 and 12. Truncation
// preserves order, so two overlapping lines share at least one second.
std::optional<SecondSpan> secondSpan(const TranscriptLine& line) {
  const double start = std::trunc(toUnixSeconds(line.startTime));
  const double end = std::trunc(toUnixSeconds(line.endTime()));
  if (!std::isfinite(start) || !std::isfinite(end) || std::fabs(start) > kMaxExactSeconds ||
      std::fabs(end) > kMaxExactSeconds || end - start > kMaxBucketsPerLine) {
    return std::nullopt;
  }
  return SecondSpan{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

bool startsBefore(const TranscriptLine& a, const TranscriptLine& b) {
  // NaN compares false with everything, which would break the strict weak ordering
  // std::stable_sort needs. Ranking it after every other time puts such lines last, in their given
  // order.
  if (std::isnan(a.startTime)) return false;
  if (std::isnan(b.startTime)) return true;
  return a.startTime < b.startTime;
}

bool canCauseEcho(const TranscriptLine& line) { return line.source == Source::systemAudio && !line.text.empty(); }

class EchoIndex {
 public:
  explicit EchoIndex(const std::vector<TranscriptLine>& lines) {
    for (const TranscriptLine& line : lines) {
      if (!canCauseEcho(line)) continue;
      all_.push_back(&line);
      const auto span = secondSpan(line);
      if (!span) {
        // Such a line is in no bucket, so echoes() has to search wide_ separately.
        wide_.push_back(&line);
        continue;
      }
      for (std::int64_t second = span->first; second <= span->last; ++second) {
        buckets_[second].push_back(&line);
      }
    }
  }

  bool echoes(const TranscriptLine& microphone) const {
    const auto matches = [&microphone](const TranscriptLine* system) {
      return system->id != microphone.id &&
             LineNormalizer::echoRatio(microphone, *system) > LineNormalizer::kEchoOverlapRatio;
    };
    const auto span = secondSpan(microphone);
    // Without a span there are no buckets to visit, so every candidate is tried.
    if (!span) return std::any_of(all_.begin(), all_.end(), matches);
    if (std::any_of(wide_.begin(), wide_.end(), matches)) return true;
    for (std::int64_t second = span->first; second <= span->last; ++second) {
      const auto bucket = buckets_.find(second);
      if (bucket != buckets_.end() && std::any_of(bucket->second.begin(), bucket->second.end(), matches)) {
        return true;
      }
    }
    return false;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<const TranscriptLine*>> buckets_;
  std::vector<const TranscriptLine*> wide_;
  std::vector<const TranscriptLine*> all_;
};

}  // namespace

std::vector<TranscriptLine> LineNormalizer::normalize(std::vector<TranscriptLine> lines, bool echoCancellation) {
  auto merged = sortAndMerge(std::move(lines));
  return echoCancellation ? suppressEcho(std::move(merged)) : merged;
}

std::vector<TranscriptLine> LineNormalizer::sortAndMerge(std::vector<TranscriptLine> lines) {
  std::stable_sort(lines.begin(), lines.end(), startsBefore);
  std::vector<TranscriptLine> merged;
  merged.reserve(lines.size());
  std::unordered_map<std::uint64_t, std::size_t> positions;
  for (TranscriptLine& line : lines) {
    // The map stores an index because merged.size() is the slot the line is about to take. For a
    // repeated id only the text is added; the first line's times stay.
    const auto [it, inserted] = positions.emplace(line.id, merged.size());
    if (inserted) {
      merged.push_back(std::move(line));
    } else {
      merged[it->second].text += line.text;
    }
  }
  return merged;
}

std::vector<TranscriptLine> LineNormalizer::suppressEcho(std::vector<TranscriptLine> lines) {
  std::vector<bool> keep(lines.size(), true);
  {
    // All decisions are made, and the index is gone, before any line is moved out of the vector it
    // points into.
    const EchoIndex index(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      keep[i] = lines[i].source != Source::microphone || !index.echoes(lines[i]);
    }
  }
  std::vector<TranscriptLine> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(lines[i]));
  }
  return kept;
}

double LineNormalizer::echoRatio(const TranscriptLine& microphone, const TranscriptLine& system) {
  const double overlap =
      std::min(microphone.endTime(), system.endTime()) - std::max(microphone.startTime, system.startTime);
  // Each system line is judged alone: covering 4 of 10 seconds gives 0.4 and an echo, while two
  // lines covering 2 seconds each give 0.2 apiece and the microphone line stays.
  return std::max(overlap, 0.0) / microphone.duration;
}

}  // namespace quillvane::app
