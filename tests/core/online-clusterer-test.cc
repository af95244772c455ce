// The online clusterer's joining rules, centroid updates and errors, on constructed
// embeddings whose cosine distances are known exactly.
#include "core/online-clusterer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillvane {
namespace {

// The wrong-size test spells this number, and 511, in its expected message; change them together.
constexpr size_t kSize = 512;

// Two different axes are at cosine distance 1, above the 0.6 that make_clusterer() sets, so 4 s
// segments on different axes found separate speakers. A positive scale does not change the
// distance.
std::vector<float> axis(size_t i, float scale = 1.0f) {
  std::vector<float> v(kSize, 0.0f);
  v[i] = scale;
  return v;
}

// A unit vector at cosine distance `distance` (0..2) from axis 0, turning towards axis 1.
std::vector<float> at_distance(float distance) {
  // Distance 0.59 gives cosine 0.41 and a second component of sqrt(1 - 0.1681), about 0.912, which
  // keeps the length at 1.
  const double cosine = 1.0 - distance;
  std::vector<float> v(kSize, 0.0f);
  v[0] = static_cast<float>(cosine);
  // The max() keeps rounding near distances 0 and 2 from passing a tiny negative number to sqrt(),
  // which would give not-a-number.
  v[1] = static_cast<float>(std::sqrt(std::max(0.0, 1.0 - cosine * cosine)));
  return v;
}

// The join cases at 0.59 and 0.61 sit just either side of this 0.6.
OnlineClusterer make_clusterer() { return OnlineClusterer(OnlineClustererOptions{kSize, 0.6f}); }

struct JoinCase {
  const char* name;
  float distance;  // of the second segment from the first one's speaker
  float duration;  // of the second segment, seconds
  bool joins;
};

// GoogleTest finds this through the namespace of JoinCase, so it must stay beside the type;
// without it, failures would print the raw bytes of the struct.
void PrintTo(const JoinCase& c, std::ostream* out) { *out << c.name; }

class OnlineClustererJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(OnlineClustererJoin, SecondSegmentJoinsOrFoundsBySegmentLength) {
  const JoinCase& c = GetParam();
  OnlineClusterer clusterer = make_clusterer();
  // The first speaker has this one member, so its centroid is axis 0, the vector that
  // at_distance() measures from.
  const uint64_t first = clusterer.embed_and_cluster(axis(0), 4.0f);
  const uint64_t second = clusterer.embed_and_cluster(at_distance(c.distance), c.duration);
  EXPECT_EQ(second == first, c.joins);
  EXPECT_EQ(clusterer.clusters().size(), c.joins ? 1u : 2u);
  // Holds in both outcomes: the last speaker is the one the latest segment went to, whether joined
  // or newly founded.
  EXPECT_EQ(clusterer.last_cluster_id(), second);
}

// The 2.5 s pair pins the sliding limit: 0.9 is above the 0.6 for long segments and 1.1 is below
// the 1.5 for short ones, so neither fixed limit would satisfy both. The cases at 1.0 s and 1.01 s
// show that the follow-the-last rule includes exactly 1 s.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, OnlineClustererJoin,
    ::testing::Values(JoinCase{"Close4s", 0.59f, 4.0f, true}, JoinCase{"Far4s", 0.61f, 4.0f, false},
                      JoinCase{"Close3s", 0.59f, 3.0f, true}, JoinCase{"Far3s", 0.61f, 3.0f, false},
                      // 2.5 s allows 0.6 * 0.5 + 1.5 * 0.5 = 1.05.
                      JoinCase{"Within105At2500ms", 0.9f, 2.5f, true}, JoinCase{"Beyond105At2500ms", 1.1f, 2.5f, false},
                      // Up to 2 s anything below 1.5 joins.
                      JoinCase{"Lenient1500ms", 1.4f, 1.5f, true}, JoinCase{"Opposite1500ms", 1.6f, 1.5f, false},
                      JoinCase{"Opposite1010ms", 1.6f, 1.01f, false},
                      // 1 s or less follows the last speaker, however different.
                      JoinCase{"Opposite900ms", 2.0f, 0.9f, true}, JoinCase{"Opposite1000ms", 2.0f, 1.0f, true}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// At 0.8 s a segment would follow the last speaker, but there is none yet, so it has to found one.
TEST(OnlineClusterer, FirstSegmentFoundsASpeakerWhateverItsLength) {
  OnlineClusterer clusterer = make_clusterer();
  EXPECT_FALSE(clusterer.has_last_cluster());
  const uint64_t id = clusterer.embed_and_cluster(axis(0), 0.8f);
  ASSERT_EQ(clusterer.clusters().size(), 1u);
  EXPECT_EQ(clusterer.clusters().begin()->first, id);
  EXPECT_EQ(clusterer.clusters().begin()->second.id, id);
  EXPECT_EQ(clusterer.clusters().begin()->second.member_count, 1u);
  EXPECT_TRUE(clusterer.has_last_cluster());
  EXPECT_EQ(clusterer.last_cluster_id(), id);
}

TEST(OnlineClusterer, VeryShortSegmentFollowsTheLastSpeakerNotTheNearest) {
  OnlineClusterer clusterer = make_clusterer();
  const uint64_t a = clusterer.embed_and_cluster(axis(0), 4.0f);
  const uint64_t b = clusterer.embed_and_cluster(axis(1), 4.0f);
  ASSERT_NE(a, b);
  // This embedding equals the centroid of `a`, at distance 0, so getting `b` shows that the length
  // rule is applied before any distance counts.
  EXPECT_EQ(clusterer.embed_and_cluster(axis(0), 0.5f), b);
  const OnlineClusterer::Cluster& last = clusterer.clusters().at(b);
  // Following leaves the speaker as it was: the short segment is neither counted nor averaged in,
  // which is why the centroid can be compared exactly.
  EXPECT_EQ(last.member_count, 1u);
  EXPECT_EQ(last.centroid, axis(1));
  EXPECT_EQ(clusterer.clusters().at(a).member_count, 1u);
}

// The mean is taken over the embeddings as given, without scaling them to unit length. Component 1
// goes from 0.2 to (0.2 + 0.4) / 2 = 0.3, then to (0.3 * 2 + 0) / 3 = 0.2.
TEST(OnlineClusterer, CentroidIsTheRunningMeanOfItsMembers) {
  OnlineClusterer clusterer = make_clusterer();
  std::vector<float> first(kSize, 0.0f), second(kSize, 0.0f), third(kSize, 0.0f);
  first[0] = 1.0f, first[1] = 0.2f;
  second[0] = 0.8f, second[1] = 0.4f;
  third[0] = 0.9f, third[2] = 0.3f;
  const uint64_t id = clusterer.embed_and_cluster(first, 5.0f);
  ASSERT_EQ(clusterer.embed_and_cluster(second, 5.0f), id);
  // A reference into the clusterer's own container: the checks after the third segment read the
  // updated values through it, which relies on a join leaving the element in place.
  const OnlineClusterer::Cluster& cluster = clusterer.clusters().at(id);
  EXPECT_EQ(cluster.member_count, 2u);
  EXPECT_FLOAT_EQ(cluster.centroid[0], 0.9f);
  EXPECT_FLOAT_EQ(cluster.centroid[1], 0.3f);
  ASSERT_EQ(clusterer.embed_and_cluster(third, 5.0f), id);
  EXPECT_EQ(cluster.member_count, 3u);
  EXPECT_FLOAT_EQ(cluster.centroid[0], 0.9f);
  EXPECT_FLOAT_EQ(cluster.centroid[1], 0.2f);
  EXPECT_FLOAT_EQ(cluster.centroid[2], 0.1f);
}

// An all-zero vector counts as distance 0 from anything, as the FirstAllZero case below shows, so
// both speakers tie and the lower identifier wins.
TEST(OnlineClusterer, AllZeroEmbeddingJoinsTheFirstSpeakerInIdentifierOrder) {
  OnlineClusterer clusterer = make_clusterer();
  const uint64_t a = clusterer.embed_and_cluster(axis(0), 4.0f);
  const uint64_t b = clusterer.embed_and_cluster(axis(1), 4.0f);
  // Identifiers are not assumed to grow in order of creation, so the test works out which of the
  // two is lower.
  const uint64_t lowest = std::min(a, b);
  EXPECT_EQ(clusterer.embed_and_cluster(std::vector<float>(kSize, 0.0f), 4.0f), lowest);
  const OnlineClusterer::Cluster& joined = clusterer.clusters().at(lowest);
  EXPECT_EQ(joined.member_count, 2u);
  // Averaging in zeros halves the founding component, (1 + 0) / 2 = 0.5; which component that is
  // depends on who had the lower identifier.
  EXPECT_FLOAT_EQ(joined.centroid[lowest == a ? 0 : 1], 0.5f);
}

TEST(OnlineClusterer, EmbeddingOfTheWrongSizeIsRejected) {
  OnlineClusterer clusterer = make_clusterer();
  try {
    clusterer.embed_and_cluster(std::vector<float>(511, 1.0f), 4.0f);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "embedding size 511 must match the options embedding size 512");
  }
  // The rejected call must leave no trace: no speaker founded and no last speaker set.
  EXPECT_TRUE(clusterer.clusters().empty());
  EXPECT_FALSE(clusterer.has_last_cluster());
}

TEST(OnlineClusterer, NewSpeakersGetDistinctIdentifiers) {
  OnlineClusterer clusterer = make_clusterer();
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < 8; ++i) ids.push_back(clusterer.embed_and_cluster(axis(i), 4.0f));
  // unique() only drops neighbouring duplicates, so the identifiers are sorted first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(clusterer.clusters().size(), 8u);
}

struct DistanceCase {
  const char* name;
  std::vector<float> a;
  std::vector<float> b;
  float expected;
};

void PrintTo(const DistanceCase& c, std::ostream* out) { *out << c.name; }

class CosineDistance : public ::testing::TestWithParam<DistanceCase> {};

// Opposite, for instance: the dot product is -3 - 12 = -15 and the lengths multiply to sqrt(5) *
// sqrt(45) = 15, so the distance is 1 + 1 = 2. All-zero and empty vectors, where that division
// would be by 0, are defined as distance 0.
TEST_P(CosineDistance, MatchesTheDefinition) {
  EXPECT_NEAR(cosine_distance(GetParam().a, GetParam().b), GetParam().expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CosineDistance,
                         ::testing::Values(DistanceCase{"SameDirection", {1, 2, 3}, {2, 4, 6}, 0.0f},
                                           DistanceCase{"Orthogonal", {1, 0}, {0, 5}, 1.0f},
                                           DistanceCase{"Opposite", {1, -2}, {-3, 6}, 2.0f},
                                           DistanceCase{"Diagonal", {1, 0}, {1, 1}, 1.0f - 1.0f / std::sqrt(2.0f)},
                                           DistanceCase{"FirstAllZero", {0, 0}, {1, 1}, 0.0f},
                                           DistanceCase{"SecondAllZero", {3, 1}, {0, 0}, 0.0f},
                                           DistanceCase{"Empty", {}, {}, 0.0f}),
                         [](const ::testing::TestParamInfo<DistanceCase>& info) {
                           // The name becomes part of the test's name, so each must be unique in
                           // the suite and free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

TEST(CosineDistance, VectorsOfDifferentLengthsAreRejected) {
  try {
    cosine_distance({1, 2, 3}, {1, 2});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    // The full message is compared, so rewording it in the clusterer means changing it here too.
    EXPECT_STREQ(e.what(), "cosine distance: vectors must have the same length");
  }
}

}  // namespace
}  // namespace quillvane
