/*
 * Checks how the streaming configuration is read from text: single values through
 * scan_streaming_config_value, and whole configurations through scan_streaming_config, which fills
 * a struct and returns an error text, empty on success. Both work on raw text and not on a parsed
 * JSON tree, so the tables fix which spellings count and which read as 0. The whole-configuration
 * tests start from one valid text and change a single key, so an error can be traced to that key.
 */
#include "core/quillvane-streaming-config.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using quillvane::QuillvaneStreamingConfig;
using quillvane::scan_streaming_config;
using quillvane::scan_streaming_config_value;

// Valid as it stands. with() depends on its layout: each key is followed by a colon and exactly
// one space.
const std::string kComplete =
    R"({"encoder_dim": 96, "decoder_dim": 128, "depth": 2, "nheads": 8, "head_dim": 16, "vocab_size": 89,
        "bos_id": 1, "eos_id": 2, "frame_len": 320, "total_lookahead": 4, "d_model_frontend": 40,
        "c1": 64, "c2": 96, "max_seq_len": 512})";

// kComplete with the value of `key` replaced by `value`.
std::string with(const std::string& key, const std::string& value) {
  std::string text = kComplete;
  const std::string pattern = "\"" + key + "\": ";
  // The key has to occur in kComplete. For an absent one, find returns npos, and adding the
  // pattern's length wraps to a small offset, so the wrong characters would be replaced.
  const size_t at = text.find(pattern) + pattern.size();
  // The old value runs up to the next comma, or up to the closing brace for max_seq_len, the last
  // key.
  text.replace(at, text.find_first_of(",}", at) - at, value);
  return text;
}

TEST(QuillvaneStreamingConfig, ReadsEveryFieldInOrder) {
  QuillvaneStreamingConfig c;
  ASSERT_EQ(scan_streaming_config(kComplete, c), "");
  EXPECT_EQ(c.encoder_dim, 96);
  EXPECT_EQ(c.decoder_dim, 128);
  EXPECT_EQ(c.depth, 2);
  EXPECT_EQ(c.nheads, 8);
  EXPECT_EQ(c.head_dim, 16);
  EXPECT_EQ(c.vocab_size, 89);
  EXPECT_EQ(c.bos_id, 1);
  EXPECT_EQ(c.eos_id, 2);
  EXPECT_EQ(c.frame_len, 320);
  EXPECT_EQ(c.total_lookahead, 4);
  EXPECT_EQ(c.d_model_frontend, 40);
  EXPECT_EQ(c.c1, 64);
  EXPECT_EQ(c.c2, 96);
  EXPECT_EQ(c.max_seq_len, 512);
}

struct ValueCase {
  const char* name;
  std::string text;
  // nullopt means that the number does not fit 32 bits. A missing or unreadable value is 0
  // instead, so the two cases stay apart.
  std::optional<int32_t> value;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class StreamingConfigValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StreamingConfigValue, IsScannedNotParsed) {
  EXPECT_EQ(scan_streaming_config_value(GetParam().text, "depth"), GetParam().value);
}

// After the key and its colon, blanks and tabs are skipped but a line break is not. Digits are
// then read up to the first other character, so 1.5 gives 1 and true gives 0. The first match
// counts even inside a nested object. 4294967297 is 2^32 + 1 and would become 1 if it were cut to
// 32 bits, so it has to be nullopt. The smallest value is written as a subtraction because
// 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Forms, StreamingConfigValue,
    ::testing::Values(ValueCase{"plain", R"({"depth":4})", 4}, ValueCase{"blanks_and_tabs", "{\"depth\": \t 7}", 7},
                      ValueCase{"negative", R"({"depth": -3})", -3}, ValueCase{"missing", R"({"width": 4})", 0},
                      ValueCase{"blank_before_colon", R"({"depth" : 4})", 0},
                      ValueCase{"value_on_next_line", "{\"depth\":\n 4}", 0},
                      ValueCase{"fraction", R"({"depth": 1.5})", 1}, ValueCase{"boolean", R"({"depth": true})", 0},
                      ValueCase{"quoted_number", R"({"depth": "4"})", 0},
                      ValueCase{"first_occurrence_wins", R"({"nested": {"depth": 9}, "depth": 2})", 9},
                      ValueCase{"largest", R"({"depth": 2147483647})", 2147483647},
                      ValueCase{"smallest", R"({"depth": -2147483648})", -2147483647 - 1},
                      ValueCase{"too_large_for_32_bits", R"({"depth": 4294967297})", std::nullopt},
                      ValueCase{"one_past_the_largest", R"({"depth": 2147483648})", std::nullopt},
                      ValueCase{"endless_digits", R"({"depth": 99999999999999999999999999})", std::nullopt}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// A missing key also scans as 0, the first value tried here, so 0 cannot be told apart from
// absence.
TEST(QuillvaneStreamingConfig, MaxSeqLenBelowOneBecomes448) {
  for (const std::string& value : {std::string("0"), std::string("-5")}) {
    QuillvaneStreamingConfig c;
    EXPECT_EQ(scan_streaming_config(with("max_seq_len", value), c), "");
    EXPECT_EQ(c.max_seq_len, 448) << value;
  }
}

struct RangeCase {
  const char* key;
  const char* value;
  const char* error;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.key << " = " << c.value; }

class StreamingConfigRange : public ::testing::TestWithParam<RangeCase> {};

// Every value that sizes a buffer or indexes one is bounded before the model uses it.
TEST_P(StreamingConfigRange, IsRefusedWithWhatIsWrong) {
  QuillvaneStreamingConfig c;
  EXPECT_EQ(scan_streaming_config(with(GetParam().key, GetParam().value), c), GetParam().error);
}

// The upper bound of the token ids is vocab_size - 1, here 89 - 1 = 88, so the vocabulary has to
// be checked before them. 4294967336 is 2^32 + 40; cut to 32 bits it would pass as the valid 40.
INSTANTIATE_TEST_SUITE_P(
    Values, StreamingConfigRange,
    ::testing::Values(RangeCase{"depth", "0", "depth is 0, must be from 1 to 256"},
                      RangeCase{"depth", "100000", "depth is 100000, must be from 1 to 256"},
                      RangeCase{"decoder_dim", "-128", "decoder_dim is -128, must be from 1 to 16384"},
                      RangeCase{"encoder_dim", "0", "encoder_dim is 0, must be from 1 to 16384"},
                      RangeCase{"vocab_size", "0", "vocab_size is 0, must be from 1 to 1048576"},
                      // The smallest vocabulary must not overflow the token ids' upper bound.
                      RangeCase{"vocab_size", "-2147483648", "vocab_size is -2147483648, must be from 1 to 1048576"},
                      RangeCase{"nheads", "2000", "nheads is 2000, must be from 1 to 1024"},
                      RangeCase{"head_dim", "-16", "head_dim is -16, must be from 1 to 4096"},
                      RangeCase{"eos_id", "89", "eos_id is 89, must be from 0 to 88"},
                      RangeCase{"bos_id", "-1", "bos_id is -1, must be from 0 to 88"},
                      RangeCase{"total_lookahead", "-4", "total_lookahead is -4, must be from 0 to 4096"},
                      RangeCase{"c1", "0", "c1 is 0, must be from 1 to 16384"},
                      RangeCase{"d_model_frontend", "4294967336", "d_model_frontend does not fit a 32-bit integer"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
      // GoogleTest names may not contain a minus sign, so it is spelled out: decoder_dim with -128
      // becomes decoder_dim_minus128.
      return std::string(info.param.key) + "_" + (info.param.value[0] == '-' ? "minus" : "") +
             std::string(info.param.value).substr(info.param.value[0] == '-' ? 1 : 0);
    });

}  // namespace
