// Speaker identification for all streams of a transcriber: the speaker-embedding model,
// the online clusterer, and the speaker indexes handed out in order of first appearance.
//
// Only finished lines change the clusters: each finished utterance is embedded and
// clustered once, so a speaker's centroid is the mean of its finished utterances. A line
// that is still growing is only compared with the known speakers; it moves no centroid and
// uses up no speaker index. When it matches none, it is shown as the speaker it would
// found: an identifier kept for the line (which the finished line keeps if it does found a
// speaker) and the next free index, which stays free for whichever line founds a speaker
// first. Thread-safe: one lock guards the model, clusterer and indexes.
#ifndef QUILLVANE_SPEAKER_IDENTIFIER_H
#define QUILLVANE_SPEAKER_IDENTIFIER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/online-clusterer.h"
#include "core/speaker-embedding-model.h"

namespace quillvane {

struct SpeakerAssignment {
  uint64_t speaker_id = 0;
  uint32_t speaker_index = 0;
};

class SpeakerIdentifier {
 public:
  // Loads the embedding model compiled into the library; raises "Failed to load speaker
  // embedding model from memory: <reason>" when it cannot.
  explicit SpeakerIdentifier(float cluster_threshold);

  // The speaker of line `line_id` from `count` samples of its 16 kHz audio. A finished line
  // (`is_final`) joins or founds a speaker; a growing one is only matched (see above).
  // Raises "Failed to calculate embedding: <reason>" when the model fails.
  SpeakerAssignment identify(const float* audio, size_t count, bool is_final, uint64_t line_id);

  // Finished utterances counted into the clusters, over all speakers.
  uint64_t clustered_utterance_count() const;
  size_t speaker_count() const;

 private:
  mutable std::mutex mutex_;
  SpeakerEmbeddingModel model_;
  OnlineClusterer clusterer_;
  std::map<uint64_t, uint32_t> speaker_indexes_;
  std::map<uint64_t, uint64_t> provisional_ids_;  // growing line id -> identifier it would found
  uint32_t next_speaker_index_ = 0;
};

}  // namespace quillvane

#endif  // QUILLVANE_SPEAKER_IDENTIFIER_H
