/*
 * Checks that a zero-based index gives a label counted from one, without 32-bit overflow at
 * UINT32_MAX.
 */
#include "core/quillvane-utils/speaker-label.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillvane {
namespace {

TEST(SpeakerLabel, CountsFromOneWithoutWrapping) {
  EXPECT_EQ(speaker_label(0), "Speaker 1");
  EXPECT_EQ(speaker_label(41), "Speaker 42");
  EXPECT_EQ(speaker_label(UINT32_MAX), "Speaker 4294967296");
}

}  // namespace
}  // namespace quillvane
