// Online speaker clustering: each speaker embedding joins the nearest known speaker when it
// is close enough, or founds a new speaker with a random 64-bit identifier. The distance
// allowed depends on how long the segment was: short segments are judged leniently, and
// very short ones simply continue with the last speaker.
//
// Clusters only grow (no merging, splitting or forgetting). Not thread-safe: the owner
// serialises calls. Identifiers come from a per-thread MT19937-64 generator seeded with one
// 32-bit value from "/dev/urandom" on the thread's first use.
#ifndef QUILLVANE_ONLINE_CLUSTERER_H
#define QUILLVANE_ONLINE_CLUSTERER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quillvane {

struct OnlineClustererOptions {
  size_t embedding_size = 512;
  float threshold = 0.6f;  // cosine distance below which a segment over 3 s joins a speaker
};

// 1 - a.b / (|a| |b|) in float arithmetic, summed in index order: 0 (same direction) to 2
// (opposite), and 0 when either vector is all zeros. Vectors of different lengths raise
// std::invalid_argument.
float cosine_distance(const std::vector<float>& a, const std::vector<float>& b);

class OnlineClusterer {
 public:
  struct Cluster {
    uint64_t id;
    std::vector<float> centroid;  // running mean of the member embeddings
    uint64_t member_count;
  };

  explicit OnlineClusterer(const OnlineClustererOptions& options);

  // Assigns an embedding of a segment lasting `duration` seconds to a speaker and returns
  // the speaker's identifier. Raises std::invalid_argument when the embedding's size
  // differs from the options' embedding size.
  uint64_t embed_and_cluster(const std::vector<float>& embedding, float duration);
  // The same, founding a new speaker under `id_if_new` rather than a fresh identifier.
  uint64_t embed_and_cluster(const std::vector<float>& embedding, float duration, uint64_t id_if_new);

  // A fresh random speaker identifier, as new speakers get.
  static uint64_t new_speaker_id();

  // The speaker that embed_and_cluster would choose among the known ones, without changing
  // anything: no centroid moves, no speaker is founded, the last speaker stays. Empty when
  // the embedding would found a new speaker. For a line that is still growing, whose
  // embedding must not count until the line is finished. Raises like embed_and_cluster.
  std::optional<uint64_t> nearest_speaker(const std::vector<float>& embedding, float duration) const;

  const std::map<uint64_t, Cluster>& clusters() const { return clusters_; }
  const OnlineClustererOptions& options() const { return options_; }
  bool has_last_cluster() const { return has_last_cluster_; }
  uint64_t last_cluster_id() const { return last_cluster_id_; }

 private:
  float effective_threshold(float duration) const;
  void check_size(const std::vector<float>& embedding) const;
  // The nearest cluster within the effective threshold, or null.
  const Cluster* matching_cluster(const std::vector<float>& embedding, float duration) const;

  std::map<uint64_t, Cluster> clusters_;
  OnlineClustererOptions options_;
  uint64_t last_cluster_id_ = 0;
  bool has_last_cluster_ = false;
};

}  // namespace quillvane

#endif  // QUILLVANE_ONLINE_CLUSTERER_H
