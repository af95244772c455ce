/*
 * Compares an embedding with the centroid of each known cluster and picks the nearest, provided
 * its distance is below a limit that depends on the segment's duration. matching_cluster does this
 * search for both public paths: nearest_speaker only reports the result, while embed_and_cluster
 * also updates the centroid or founds a cluster, then records the last speaker. last_cluster_id_
 * means something only once has_last_cluster_ is set, which founding the first cluster does.
 */
#include "core/online-clusterer.h"

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace quillvane {
namespace {

constexpr float kLenientThreshold = 1.5f;  // up to 2 s: anything but a strongly opposite voice joins
constexpr float kFollowLastSeconds = 1.0f;
constexpr float kLenientSeconds = 2.0f;
constexpr float kStrictSeconds = 3.0f;

// The calling thread's identifier generator, seeded on first use.
std::mt19937_64& identifier_generator() {
  // One generator per thread lets the static new_speaker_id run on several threads without a lock.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device("/dev/urandom");
    return static_cast<std::mt19937_64::result_type>(device());
  }()};
  return generator;
}

uint64_t new_cluster_id() {
  // Both bounds are inclusive, so 0 is a possible identifier and cannot stand for "no speaker";
  // has_last_cluster_ tells that instead.
  std::uniform_int_distribution<uint64_t> full_range(0, std::numeric_limits<uint64_t>::max());
  return full_range(identifier_generator());
}

}  // namespace

float cosine_distance(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) throw std::invalid_argument("cosine distance: vectors must have the same length");
  float dot = 0.0f;
  float norm_a = 0.0f;
  float norm_b = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  norm_a = std::sqrt(norm_a);
  norm_b = std::sqrt(norm_b);
  // Without this the division below would be 0 / 0 and give a distance that is not a number.
  if (norm_a == 0.0f || norm_b == 0.0f) return 0.0f;
  return 1.0f - dot / (norm_b * norm_a);
}

OnlineClusterer::OnlineClusterer(const OnlineClustererOptions& options) : options_(options) {}

float OnlineClusterer::effective_threshold(float duration) const {
  if (duration > kStrictSeconds) return options_.threshold;
  if (duration > kLenientSeconds) {
    // A straight line from the lenient threshold at 2 s to the configured one at 3 s.
    const float along = duration - kLenientSeconds;
    // With a configured threshold of 0.6, a segment of 2.5 s gets 0.6 x 0.5 + 1.5 x 0.5 = 1.05. At
    // exactly 3 s the line ends at the configured value, so there is no jump.
    return options_.threshold * along + kLenientThreshold * (1.0f - along);
  }
  return kLenientThreshold;
}

void OnlineClusterer::check_size(const std::vector<float>& embedding) const {
  // While there are no clusters no distance is computed, so without this check a first embedding
  // of the wrong size would be stored as a centroid.
  if (embedding.size() != options_.embedding_size) {
    throw std::invalid_argument("embedding size " + std::to_string(embedding.size()) +
                                " must match the options embedding size " + std::to_string(options_.embedding_size));
  }
}

const OnlineClusterer::Cluster* OnlineClusterer::matching_cluster(const std::vector<float>& embedding,
                                                                  float duration) const {
  const Cluster* nearest = nullptr;
  float best_distance = std::numeric_limits<float>::max();
  for (const auto& [id, cluster] : clusters_) {
    const float distance = cosine_distance(embedding, cluster.centroid);
    // The map runs in identifier order and the comparison is strict, so of two equally near
    // clusters the one with the smaller identifier wins.
    if (distance < best_distance) {
      best_distance = distance;
      nearest = &cluster;
    }
  }
  return nearest != nullptr && best_distance < effective_threshold(duration) ? nearest : nullptr;
}

std::optional<uint64_t> OnlineClusterer::nearest_speaker(const std::vector<float>& embedding, float duration) const {
  check_size(embedding);
  // The same shortcut, in the same place, as in embed_and_cluster, so that both name the same
  // speaker.
  if (duration <= kFollowLastSeconds && has_last_cluster_) return last_cluster_id_;
  const Cluster* match = matching_cluster(embedding, duration);
  if (match == nullptr) return std::nullopt;
  return match->id;
}

uint64_t OnlineClusterer::new_speaker_id() { return new_cluster_id(); }

uint64_t OnlineClusterer::embed_and_cluster(const std::vector<float>& embedding, float duration) {
  check_size(embedding);
  return embed_and_cluster(embedding, duration, new_cluster_id());
}

uint64_t OnlineClusterer::embed_and_cluster(const std::vector<float>& embedding, float duration, uint64_t id_if_new) {
  check_size(embedding);
  // A very short segment continues with the last speaker: too little audio to judge.
  if (duration <= kFollowLastSeconds && has_last_cluster_) return last_cluster_id_;

  if (const Cluster* match = matching_cluster(embedding, duration)) {
    Cluster& nearest = clusters_.at(match->id);
    const float n = static_cast<float>(nearest.member_count);
    // Weights for the running mean: with 3 members, a centroid value of 0.4 and a new value of 0.8
    // give 0.75 x 0.4 + 0.25 x 0.8 = 0.5.
    const float keep = n / (n + 1.0f);
    const float add = 1.0f / (n + 1.0f);
    for (size_t i = 0; i < embedding.size(); ++i) nearest.centroid[i] = keep * nearest.centroid[i] + add * embedding[i];
    nearest.member_count += 1;
    last_cluster_id_ = nearest.id;
    has_last_cluster_ = true;
    return nearest.id;
  }
  const uint64_t id = id_if_new;
  // id_if_new must not belong to a known cluster, because this assignment would replace that
  // cluster's centroid and count.
  clusters_[id] = Cluster{id, embedding, 1};
  last_cluster_id_ = id;
  has_last_cluster_ = true;
  return id;
}

}  // namespace quillvane
