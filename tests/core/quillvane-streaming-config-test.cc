#include "core/quillvane-streaming-config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillvane::QuillvaneStreamingConfig;
using quillvane::scan_streaming_config;
using quillvane::scan_streaming_config_value;

const std::string kComplete =
    R"({"encoder_dim": 96, "decoder_dim": 128, "depth": 2, "nheads": 8, "head_dim": 16, "vocab_size": 89,
        "bos_id": 1, "eos_id": 2, "frame_len": 320, "total_lookahead": 4, "d_model_frontend": 40,
        "c1": 64, "c2": 96, "max_seq_len": 512})";

TEST(QuillvaneStreamingConfig, ReadsEveryFieldInOrder) {
  QuillvaneStreamingConfig c;
  ASSERT_TRUE(scan_streaming_config(kComplete, c));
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
  int32_t value;
};

class StreamingConfigValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StreamingConfigValue, IsScannedNotParsed) {
  EXPECT_EQ(scan_streaming_config_value(GetParam().text, "depth"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StreamingConfigValue,
    ::testing::Values(ValueCase{"plain", R"({"depth":4})", 4}, ValueCase{"blanks_and_tabs", "{\"depth\": \t 7}", 7},
                      ValueCase{"negative", R"({"depth": -3})", -3}, ValueCase{"missing", R"({"width": 4})", 0},
                      ValueCase{"blank_before_colon", R"({"depth" : 4})", 0},
                      ValueCase{"value_on_next_line", "{\"depth\":\n 4}", 0},
                      ValueCase{"fraction", R"({"depth": 1.5})", 1}, ValueCase{"boolean", R"({"depth": true})", 0},
                      ValueCase{"quoted_number", R"({"depth": "4"})", 0},
                      ValueCase{"first_occurrence_wins", R"({"nested": {"depth": 9}, "depth": 2})", 9},
                      ValueCase{"wraps_like_32_bit", R"({"depth": 4294967297})", 1}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(QuillvaneStreamingConfig, MaxSeqLenBelowOneBecomes448) {
  for (const std::string& tail : {std::string(""), std::string(R"(, "max_seq_len": 0)"), std::string(R"(, "max_seq_len": -5)")}) {
    QuillvaneStreamingConfig c;
    EXPECT_TRUE(scan_streaming_config(R"({"depth": 2, "decoder_dim": 8, "vocab_size": 5)" + tail + "}", c));
    EXPECT_EQ(c.max_seq_len, 448) << tail;
  }
}

TEST(QuillvaneStreamingConfig, NeedsDepthDecoderDimAndVocabSize) {
  for (const char* key : {"depth", "decoder_dim", "vocab_size"}) {
    std::string text = kComplete;
    const std::string pattern = std::string("\"") + key + "\": ";
    const size_t at = text.find(pattern) + pattern.size();
    QuillvaneStreamingConfig missing_value;
    text.replace(at, text.find(',', at) - at, "0");
    EXPECT_FALSE(scan_streaming_config(text, missing_value)) << key;
    EXPECT_EQ(missing_value.encoder_dim, 96) << "fields keep what was read";
  }
}

}  // namespace
