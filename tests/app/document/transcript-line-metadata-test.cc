#include "app/document/transcript-line-metadata.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

using test::Bytes;

TEST(TranscriptLineMetadata, EncodesKeysInOrderWithExactIds) {
  const TranscriptLineMetadata metadata{std::numeric_limits<std::uint64_t>::max(), true};
  EXPECT_EQ(metadata.encode(), R"({"lineId":18446744073709551615,"userEdited":true})");
  EXPECT_EQ(TranscriptLineMetadata::decode(metadata.encode()), metadata);
  EXPECT_EQ(TranscriptLineMetadata::decode(R"({"userEdited":false,"lineId":9223372036854775809})"),
            (TranscriptLineMetadata{9223372036854775809ull, false}));
}

class TranscriptLineMetadataUndecodable : public ::testing::TestWithParam<Bytes> {};

TEST_P(TranscriptLineMetadataUndecodable, CountsAsNoMetadata) {
  EXPECT_FALSE(TranscriptLineMetadata::decode(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscriptLineMetadataUndecodable,
                         ::testing::Values<Bytes>("", "null", "[1,true]", R"({"lineId":1})",
                                           R"({"userEdited":true})", R"({"lineId":-1,"userEdited":true})",
                                           R"({"lineId":1.5,"userEdited":true})",
                                           R"({"lineId":"1","userEdited":true})",
                                           R"({"lineId":1,"userEdited":1})",
                                           R"({"lineId":18446744073709551616,"userEdited":true})",
                                           R"({"lineId":1,"userEdited":true)"),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace quillvane::app
