/*
 * Calls the allocator through the function pointers that ONNX Runtime uses and reads the raw bytes
 * in front of the blocks it returns. A 32-byte header precedes the user pointer, so requested
 * sizes and block sizes differ by 32, and the tests follow both through the allocator's counters,
 * its map of live blocks and a separate total of outstanding bytes. Alloc enters blocks in the map
 * while Reserve and AllocOnStream only count them, yet they go back through the same Free. The
 * last test lets ONNX Runtime do the allocating.
 */
#include "core/ort-utils/quillvane-ort-allocator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/quillvane-utils/debug-allocator.h"
#include "core/silero-vad.h"
#include "tests/core/ort-utils/ort-test-support.h"

namespace quillvane {
namespace {

using testing_ort::api;
using testing_ort::lines_with;

// The version-23 allocator layout: the two newest entry points follow Reserve.
static_assert(offsetof(OrtAllocatorV23, GetStats) == offsetof(OrtAllocatorV23, Reserve) + sizeof(void*));
// ONNX Runtime reaches these entries by their offset, so a member inserted or moved here stops the
// build instead of sending a call to the wrong function.
static_assert(offsetof(OrtAllocatorV23, AllocOnStream) == offsetof(OrtAllocatorV23, GetStats) + sizeof(void*));

// A decoded copy, not an overlay: with a vector inside, the struct cannot be cast onto a block.
struct BlockHeader {
  uint64_t size;
  uint32_t magic;
  std::vector<uint8_t> rest;  // the 20 bytes after the magic number
};

// Steps back 32 bytes from the user pointer: size at 0 to 7, magic number at 8 to 11, the rest at
// 12 to 31. Pass only pointers that have such a header in front of them. The memcpy calls avoid
// alignment and aliasing trouble.
BlockHeader header_of(const void* user_pointer) {
  const auto* block = static_cast<const uint8_t*>(user_pointer) - 32;
  BlockHeader header;
  std::memcpy(&header.size, block, 8);
  std::memcpy(&header.magic, block + 8, 4);
  header.rest.assign(block + 12, block + 32);
  return header;
}

class OrtAllocatorTest : public ::testing::Test {
 protected:
  // Info returns this very pointer, so it is released in TearDown, after the allocator local to
  // the test is gone.
  OrtMemoryInfo* memory_info = nullptr;
  void SetUp() override {
    ASSERT_EQ(api()->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_info), nullptr);
  }
  void TearDown() override { api()->ReleaseMemoryInfo(memory_info); }
};

TEST_F(OrtAllocatorTest, IsLaidOutAsVersion23AllocatorAtItsOwnAddress) {
  QuillvaneOrtAllocator allocator(memory_info);
  EXPECT_EQ(allocator.version, 23u);
  // The interface sits at the start of the object, so the pointer ONNX Runtime passes back is also
  // the address of the allocator.
  EXPECT_EQ(static_cast<void*>(allocator.ort_allocator()), static_cast<void*>(&allocator));
  OrtAllocator* ort = allocator.ort_allocator();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ort->Info(ort), memory_info);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no heap address in the log";
}

TEST_F(OrtAllocatorTest, AllocHandsOutZeroedBlockBehindDebugHeaderAndFreeReleasesIt) {
  QuillvaneOrtAllocator allocator(memory_info);
  OrtAllocator* ort = allocator.ort_allocator();
  // This total is not kept by the allocator object, so the test compares against a starting value
  // instead of assuming zero.
  const uint64_t outstanding_before = debug_alloc_outstanding_bytes();

  void* p = ort->Alloc(ort, 10);
  ASSERT_NE(p, nullptr);
  const BlockHeader header = header_of(p);
  // 10 requested bytes plus the 32-byte header.
  EXPECT_EQ(header.size, 42u);
  EXPECT_EQ(header.magic, 0x71A3BEEFu);
  EXPECT_EQ(header.rest, std::vector<uint8_t>(20, 0));
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + 10), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(allocator.alloc_bytes(), 10u);
  EXPECT_EQ(debug_alloc_outstanding_bytes(), outstanding_before + 42);
  ASSERT_EQ(allocator.live_blocks().count(p), 1u);
  EXPECT_EQ(allocator.live_blocks().at(p), 10u);

  ort->Free(ort, p);
  // Freed bytes include the header while alloc_bytes does not, so one balanced pair leaves 42
  // against 10.
  EXPECT_EQ(allocator.freed_bytes(), 42u);
  EXPECT_TRUE(allocator.live_blocks().empty());
  EXPECT_EQ(debug_alloc_outstanding_bytes(), outstanding_before);
}

TEST_F(OrtAllocatorTest, ReserveAndStreamBlocksAreCountedButNotTracked) {
  QuillvaneOrtAllocator allocator(memory_info);
  auto* layout = static_cast<OrtAllocatorV23*>(&allocator);
  OrtAllocator* ort = allocator.ort_allocator();
  void* reserved = layout->Reserve(ort, 100);
  void* streamed = layout->AllocOnStream(ort, 7, nullptr);
  EXPECT_EQ(allocator.reserve_bytes(), 100u);
  EXPECT_EQ(allocator.alloc_on_stream_bytes(), 7u);
  EXPECT_EQ(header_of(reserved).size, 132u);
  EXPECT_EQ(header_of(streamed).size, 39u);
  EXPECT_TRUE(allocator.live_blocks().empty());
  layout->Free(ort, reserved);
  layout->Free(ort, streamed);
  // (100 + 32) + (7 + 32) = 132 + 39 = 171: blocks missing from the map are still counted in full
  // when freed.
  EXPECT_EQ(allocator.freed_bytes(), 171u);
}

TEST_F(OrtAllocatorTest, GetStatsReportsNoStatisticsAndCountsTheCall) {
  QuillvaneOrtAllocator allocator(memory_info);
  // A non-null pointer that is never dereferenced; finding null afterwards proves that GetStats
  // wrote to it.
  OrtKeyValuePairs* stats = reinterpret_cast<OrtKeyValuePairs*>(&allocator);
  EXPECT_EQ(allocator.GetStats(allocator.ort_allocator(), &stats), nullptr);
  EXPECT_EQ(stats, nullptr);
  EXPECT_EQ(allocator.stats_calls(), 1u);
}

TEST_F(OrtAllocatorTest, FreeOfForeignPointerIsReportedTwiceAndNothingIsReleased) {
  QuillvaneOrtAllocator allocator(memory_info);
  OrtAllocator* ort = allocator.ort_allocator();
  // Passing foreign + 32 puts the supposed header at the start of this buffer, so the check reads
  // memory that exists and finds the wrong number at offset 8.
  alignas(16) uint8_t foreign[64] = {};
  const uint32_t wrong_magic = 0x12345678;
  std::memcpy(foreign + 8, &wrong_magic, 4);
  const uint64_t outstanding_before = debug_alloc_outstanding_bytes();

  ::testing::internal::CaptureStderr();
  ort->Free(ort, foreign + 32);
  ort->Free(ort, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto lines = testing_ort::split_lines(err);
  // Both lines come from the foreign pointer, first from the size lookup and then from the
  // release; freeing null adds none.
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_THAT(lines[0], ::testing::EndsWith(":debug_alloc_get_size(): Error: debug_alloc_get_size: Invalid magic "
                                            "number: got 0x12345678, expected 0x71a3beef"));
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(":debug_free\\(\\): Error: DEBUG_FREE: Invalid magic number: "
                                                     "got 0x12345678, expected 0x71a3beef at "
                                                     "quillvane-ort-allocator\\.cc:[0-9]+ QuillvaneFree$")))
      << lines[1];
  EXPECT_EQ(allocator.freed_bytes(), 0u);
  EXPECT_EQ(debug_alloc_outstanding_bytes(), outstanding_before);
}

TEST_F(OrtAllocatorTest, OnnxRuntimeHandsOutNamesThroughIt) {
  OrtEnv* env = nullptr;
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  ASSERT_EQ(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "test", &env), nullptr);
  ASSERT_EQ(api()->CreateSessionOptions(&options), nullptr);
  ASSERT_EQ(api()->CreateSessionFromArray(env, SileroVAD::embedded_model_data(), SileroVAD::embedded_model_size(),
                                          options, &session),
            nullptr);
  QuillvaneOrtAllocator allocator(memory_info);
  OrtAllocator* ort = allocator.ort_allocator();
  char* input = nullptr;
  char* output = nullptr;
  // ONNX Runtime allocates the name with the given allocator and leaves it to the caller, who must
  // free it through the same one.
  ASSERT_EQ(api()->SessionGetInputName(session, 0, ort, &input), nullptr);
  ASSERT_EQ(api()->SessionGetOutputName(session, 1, ort, &output), nullptr);
  EXPECT_STREQ(input, "input");
  EXPECT_STREQ(output, "stateN");
  EXPECT_EQ(allocator.live_blocks().size(), 2u);
  ort->Free(ort, input);
  ort->Free(ort, output);
  EXPECT_TRUE(allocator.live_blocks().empty());
  // Two names with a 32-byte header each make the 64, whatever the lengths of the names.
  EXPECT_EQ(allocator.freed_bytes(), allocator.alloc_bytes() + 64);
  api()->ReleaseSession(session);
  api()->ReleaseSessionOptions(options);
  api()->ReleaseEnv(env);
}

}  // namespace
}  // namespace quillvane
