/*
 * Checks the JSON form of a line's metadata. Encoding must give one exact string, while decoding
 * takes the keys in either order and answers malformed input with an empty result. Line ids use
 * the full unsigned 64-bit range and must come back without rounding.
 */
#include "app/document/transcript-line-metadata.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/app/document/document-test-support.h"
#include "tests/case-name.h"

namespace quillvane::app {
namespace {

using test::Bytes;

TEST(TranscriptLineMetadata, EncodesKeysInOrderWithExactIds) {
  // The largest id is 2^64 - 1. A double holds every whole number only up to 2^53, so an id passed
  // through one would come back changed.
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

// Both keys are required, with a JSON boolean for userEdited and a whole number for lineId.
// 18446744073709551616 is one more than 64 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLineMetadataUndecodable,
    ::testing::Values(Bytes{"Empty", ""}, Bytes{"Null", "null"}, Bytes{"Array", "[1,true]"},
                      Bytes{"NoUserEdited", R"({"lineId":1})"}, Bytes{"NoLineId", R"({"userEdited":true})"},
                      Bytes{"NegativeLineId", R"({"lineId":-1,"userEdited":true})"},
                      Bytes{"FractionalLineId", R"({"lineId":1.5,"userEdited":true})"},
                      Bytes{"LineIdAsText", R"({"lineId":"1","userEdited":true})"},
                      Bytes{"UserEditedAsNumber", R"({"lineId":1,"userEdited":1})"},
                      Bytes{"LineIdBeyond64Bits", R"({"lineId":18446744073709551616,"userEdited":true})"},
                      Bytes{"Unterminated", R"({"lineId":1,"userEdited":true)"}),
    quillvane::test::NameOfCase());

}  // namespace
}  // namespace quillvane::app
