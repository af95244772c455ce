/*
 * Assigns a speaker to each line by embedding its audio and comparing that with the clusters. One
 * mutex covers a whole identify call, model run included, so calls from different streams take
 * turns. Growing lines only read the clusters and finished ones update them.
 */
#include "core/speaker-identifier.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/error-context.h"
#include "core/online-clusterer.h"

namespace quillvane {

SpeakerIdentifier::SpeakerIdentifier(float cluster_threshold)
    : model_(false), clusterer_(OnlineClustererOptions{SpeakerEmbeddingModel::kEmbeddingSize, cluster_threshold}) {
  with_error_context("Failed to load speaker embedding model from memory", [&] {
    model_.load_from_memory(SpeakerEmbeddingModel::embedded_model_data(), SpeakerEmbeddingModel::embedded_model_size());
  });
}

SpeakerAssignment SpeakerIdentifier::identify(const float* audio, size_t count, bool is_final, uint64_t line_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<float> embedding =
      with_error_context("Failed to calculate embedding", [&] { return model_.calculate_embedding(audio, count); });
  // Taken from the real sample count, not the padded model input: 8000 samples count as 0.5 s.
  const float duration = static_cast<float>(count) / 16000.0f;
  const auto provisional = provisional_ids_.find(line_id);
  if (!is_final) {
    // The at() lookup relies on the finished-line path below having given each clustered speaker
    // an index.
    if (const std::optional<uint64_t> known = clusterer_.nearest_speaker(embedding, duration)) {
      return SpeakerAssignment{*known, speaker_indexes_.at(*known)};
    }
    // The identifier stays fixed for the line, but the index is read afresh and can rise when
    // another line founds a speaker.
    if (provisional != provisional_ids_.end()) return SpeakerAssignment{provisional->second, next_speaker_index_};
    const uint64_t id = OnlineClusterer::new_speaker_id();
    provisional_ids_.emplace(line_id, id);
    return SpeakerAssignment{id, next_speaker_index_};
  }
  uint64_t id_if_new = OnlineClusterer::new_speaker_id();
  if (provisional != provisional_ids_.end()) {
    id_if_new = provisional->second;
    provisional_ids_.erase(provisional);
  }
  const uint64_t id = clusterer_.embed_and_cluster(embedding, duration, id_if_new);
  // A known speaker keeps its index; with the counter at 2, a new one gets 2 and the counter
  // becomes 3.
  const auto [entry, inserted] = speaker_indexes_.try_emplace(id, next_speaker_index_);
  if (inserted) ++next_speaker_index_;
  return SpeakerAssignment{id, entry->second};
}

uint64_t SpeakerIdentifier::clustered_utterance_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = 0;
  for (const auto& [id, cluster] : clusterer_.clusters()) total += cluster.member_count;
  return total;
}

size_t SpeakerIdentifier::speaker_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clusterer_.clusters().size();
}

}  // namespace quillvane
