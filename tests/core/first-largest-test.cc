#include "core/first-largest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Case {
  std::string name;
  std::vector<float> scores;
  int64_t expected;
};

// `count` scores of -1 with `value` at each of `at`.
std::vector<float> row(size_t count, std::vector<size_t> at, float value = 2.0f) {
  std::vector<float> scores(count, -1.0f);
  for (const size_t position : at) scores[position] = value;
  return scores;
}

TEST(FirstLargest, FindsTheFirstLargestWhereverItSits) {
  // The search goes eight scores at a time, then through the rest one by one: the cases put
  // the largest in each part, at the edges of the blocks, and ties across them.
  const std::vector<Case> cases = {
      {"none", {}, 0},
      {"one", {5.0f}, 0},
      {"two, second larger", {1.0f, 2.0f}, 1},
      {"first of a block", row(16, {8}), 8},
      {"last of a block", row(16, {15}), 15},
      {"first score", row(1024, {0}), 0},
      {"last of a vocabulary", row(1024, {1023}), 1023},
      {"in the tail after the blocks", row(13, {12}), 12},
      {"in the tail, shorter than a block", row(7, {6}), 6},
      {"tie within a block", row(16, {5, 6}), 5},
      {"tie across blocks", row(24, {17, 3}), 3},
      {"tie between a block and the tail", row(11, {9, 2}), 2},
      {"tie in one lane of both sets", row(16, {1, 5}), 1},
      {"all negative", {-3.0f, -2.5f, -7.0f, -0.5f, -9.0f, -0.5f, -1.0f, -4.0f, -8.0f}, 3},
      {"all equal", std::vector<float>(20, 0.25f), 0},
      {"infinity", row(40, {33}, kInf), 33},
      {"all minus infinity", std::vector<float>(12, -kInf), 0},
      {"not-a-number left out", {kNaN, 1.0f, 3.0f, kNaN, 2.0f, 0.0f, kNaN, 1.0f, 2.5f, kNaN}, 2},
      {"not-a-number in every lane but one", {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 4.0f, kNaN}, 7},
      {"no number at all", std::vector<float>(9, kNaN), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quillvane::first_largest(c.scores.data(), c.scores.size()), c.expected) << c.name;
  }
}

}  // namespace
