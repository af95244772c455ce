/*
 * Checks how stored transcript lines become the C-style records that a caller reads, and which
 * change flags those records carry. Each test takes line ids from line_id_for_segment, which draws
 * on a counter owned by the caller, and stores lines under those ids. Stored lines reach the
 * records through update_transcript_from_lines, or through mark_all_lines_as_complete, after which
 * the tests read them from transcript(). Clearing the flags between two steps separates what the
 * second step changed from what the first one left behind.
 */
#include "core/transcript-stream-output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

namespace quillvane {
namespace {

// Every line is submitted with is_updated set, so a record's is_updated alone doesn't show that
// its text differs. A nullopt text means no text at all, which is distinct from an empty string.
TranscriberLine line_with(uint64_t id, std::optional<std::string> text, bool complete = false) {
  TranscriberLine line;
  line.id = id;
  line.text = std::move(text);
  line.is_complete = complete;
  line.is_updated = true;
  return line;
}

struct TextChangeCase {
  const char* name;
  std::optional<std::string> stored;  // nullopt with `first` = the line is new
  bool first;
  std::optional<std::string> next;
  bool is_new;
  bool has_text_changed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextChangeCase; failures then print the case name instead of raw bytes.
void PrintTo(const TextChangeCase& c, std::ostream* out) { *out << c.name; }

class TranscriptStreamOutputFlags : public testing::TestWithParam<TextChangeCase> {};

TEST_P(TranscriptStreamOutputFlags, FollowTheStoredLine) {
  const TextChangeCase& c = GetParam();
  TranscriptStreamOutput output;
  std::atomic<uint64_t> counter{10};
  const uint64_t id = output.line_id_for_segment(0, counter);
  // A stored nullopt still creates a line, so the next update finds an existing line without text
  // rather than a new one.
  if (!c.first) output.add_or_update_line(line_with(id, c.stored));
  output.clear_update_flags();
  output.add_or_update_line(line_with(id, c.next));
  output.update_transcript_from_lines();
  // Both adds use the same id, so the second must replace the first line, not append another.
  ASSERT_EQ(output.transcript()->line_count, 1u);
  const transcript_line_t& record = output.transcript()->lines[0];
  EXPECT_EQ(record.is_new, c.is_new);
  EXPECT_EQ(record.has_text_changed, c.has_text_changed);
  EXPECT_TRUE(record.is_updated);
}

// The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, TranscriptStreamOutputFlags,
                         testing::Values(TextChangeCase{"NewWithEmptyText", std::nullopt, true, "", true, true},
                                         TextChangeCase{"NewWithoutText", std::nullopt, true, std::nullopt, true,
                                                        false},
                                         TextChangeCase{"SameText", "hello", false, "hello", false, false},
                                         TextChangeCase{"OtherText", "hello", false, "hello there", false, true},
                                         TextChangeCase{"TextAppears", std::nullopt, false, "hi", false, true},
                                         TextChangeCase{"TextDisappears", "hi", false, std::nullopt, false, true},
                                         TextChangeCase{"BothAbsent", std::nullopt, false, std::nullopt, false, false}),
                         [](const auto& info) { return info.param.name; });

TEST(TranscriptStreamOutput, ClearingFlagsAlsoClearsTheRecordsHandedOut) {
  TranscriptStreamOutput output;
  std::atomic<uint64_t> counter{0};
  output.add_or_update_line(line_with(output.line_id_for_segment(0, counter), "a", true));
  output.update_transcript_from_lines();
  // The pointer is kept across the clear on purpose: the flags must change in these same records,
  // without a rebuild that would leave it dangling.
  const transcript_line_t* handed_out = output.transcript()->lines;
  ASSERT_TRUE(handed_out->is_new && handed_out->is_updated && handed_out->has_text_changed);
  output.clear_update_flags();
  EXPECT_FALSE(handed_out->is_new || handed_out->is_updated || handed_out->has_text_changed);
  EXPECT_TRUE(handed_out->is_complete);
}

TEST(TranscriptStreamOutput, MarkAllCompleteUpdatesOnlyOpenLines) {
  TranscriptStreamOutput output;
  std::atomic<uint64_t> counter{0};
  output.add_or_update_line(line_with(output.line_id_for_segment(0, counter), "done", true));
  output.add_or_update_line(line_with(output.line_id_for_segment(1, counter), "open", false));
  output.clear_update_flags();
  // No update_transcript_from_lines follows, so this call must refresh the records itself.
  output.mark_all_lines_as_complete();
  ASSERT_EQ(output.transcript()->line_count, 2u);
  EXPECT_TRUE(output.transcript()->lines[0].is_complete);
  EXPECT_FALSE(output.transcript()->lines[0].is_updated);
  EXPECT_TRUE(output.transcript()->lines[1].is_complete);
  EXPECT_TRUE(output.transcript()->lines[1].is_updated);
}

TEST(TranscriptStreamOutput, IdsAreConsecutiveAndStayWithTheirSegment) {
  TranscriptStreamOutput output;
  std::atomic<uint64_t> counter{UINT64_MAX};  // wraps
  EXPECT_EQ(output.line_id_for_segment(0, counter), UINT64_MAX);
  EXPECT_EQ(output.line_id_for_segment(1, counter), 0u);
  EXPECT_EQ(output.line_id_for_segment(0, counter), UINT64_MAX);
  // A segment reached without the ones before it having ids still gets its own place.
  EXPECT_EQ(output.line_id_for_segment(3, counter), 2u);
  EXPECT_EQ(output.line_id_for_segment(2, counter), 1u);
}

TEST(TranscriptStreamOutput, IdsWithoutAStoredLineAreSkipped) {
  TranscriptStreamOutput output;
  std::atomic<uint64_t> counter{0};
  output.line_id_for_segment(0, counter);  // its transcription failed: no line stored
  output.add_or_update_line(line_with(output.line_id_for_segment(1, counter), "later"));
  EXPECT_NO_THROW(output.clear_update_flags());
  output.mark_all_lines_as_complete();
  // Two ids were given out but one line is stored, so records are counted by lines, not ids.
  ASSERT_EQ(output.transcript()->line_count, 1u);
  EXPECT_STREQ(output.transcript()->lines[0].text, "later");
  output.clear();
  EXPECT_EQ(output.transcript()->line_count, 0u);
  EXPECT_EQ(output.transcript()->lines, nullptr);
}

}  // namespace
}  // namespace quillvane
