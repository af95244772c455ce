/*
 * Checks how BinTokenizer splits a byte image into tokens and turns token ids back into text. An
 * image is a run of records, each a length of one or two bytes followed by that many token bytes,
 * and a token's id is its position in the run. Images are written out by hand or built by
 * records(), then loaded from memory or from a temporary file. The decoding tests share one small
 * vocabulary held by their fixture.
 */
#include "core/bin-tokenizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/string-utils.h"
#include "tests/case-name.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using Bytes = std::vector<uint8_t>;

// The three UTF-8 bytes of ▁, which decoding turns into a space.
const char* kMarker = "\xE2\x96\x81";

// Builds a tokenizer file image from token strings.
Bytes records(const std::vector<std::string>& tokens) {
  Bytes out;
  for (const std::string& t : tokens) {
    // Lengths below 128 fit in one byte. Longer ones set the top bit and put the low seven bits
    // first: 200 becomes 128 + 72 = 200, then 200 / 128 = 1. Two bytes can hold lengths up to
    // 32,767.
    if (t.size() < 128) {
      out.push_back(static_cast<uint8_t>(t.size()));
    } else {
      out.push_back(static_cast<uint8_t>(128 + t.size() % 128));
      out.push_back(static_cast<uint8_t>(t.size() / 128));
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

std::string token_text(const BinTokenizer& tokenizer, size_t id) {
  const Bytes& b = tokenizer.token_bytes(id);
  return std::string(b.begin(), b.end());
}

TEST(BinTokenizer, ReadsShortLongAndEmptyRecords) {
  // The zero byte is a complete record, so the empty token takes id 1 and the next one gets id 2.
  // That last token ends in the middle of a UTF-8 character and must be kept as raw bytes.
  const Bytes data = {0x03, 'a', 'b', 'c', 0x00, 0x02, 0xE2, 0x96};
  const BinTokenizer tokenizer(data.data(), data.size(), kMarker);
  ASSERT_EQ(tokenizer.vocab_size(), 3u);
  EXPECT_EQ(token_text(tokenizer, 0), "abc");
  EXPECT_TRUE(tokenizer.token_bytes(1).empty());
  EXPECT_EQ(token_text(tokenizer, 2), "\xE2\x96");
}

TEST(BinTokenizer, TwoByteLengthIsBase128LittleEndian) {
  // Decodes as (0x81 - 128) + 1 * 128 = 129. The short "y" record at the end shows that the reader
  // is still aligned after both two-byte lengths.
  Bytes data = {0x81, 0x01};
  data.insert(data.end(), 129, 'x');
  data.push_back(0x80);  // 128 with high byte 0: an empty entry
  data.push_back(0x00);
  data.push_back(0x01);
  data.push_back('y');
  const BinTokenizer tokenizer(data.data(), data.size(), kMarker);
  ASSERT_EQ(tokenizer.vocab_size(), 3u);
  EXPECT_EQ(tokenizer.token_bytes(0).size(), 129u);
  EXPECT_TRUE(tokenizer.token_bytes(1).empty());
  EXPECT_EQ(token_text(tokenizer, 2), "y");
}

TEST(BinTokenizer, FileAndMemoryLoadersAgree) {
  testing_files::TemporaryDirectory dir;
  // The 200-byte token forces a two-byte length, so the comparison of the two loaders covers both
  // record forms as well as an empty one.
  const Bytes data = records({"<s>", std::string(kMarker) + "Hello", std::string(200, 'z'), ""});
  testing_files::write_bytes(dir.path() / "tokenizer.bin", data);
  const BinTokenizer from_file((dir.path() / "tokenizer.bin").c_str(), kMarker);
  const BinTokenizer from_memory(data.data(), data.size(), kMarker);
  ASSERT_EQ(from_file.vocab_size(), 4u);
  ASSERT_EQ(from_memory.vocab_size(), 4u);
  for (size_t id = 0; id < 4; ++id) EXPECT_EQ(from_file.token_bytes(id), from_memory.token_bytes(id));
}

// A cut-off buffer never reads past its end: a record missing token bytes is kept
// zero-padded, a record missing its second length byte is dropped.
struct CutCase {
  const char* name;
  Bytes data;
  std::vector<Bytes> expected;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class BinTokenizerCutRecords : public testing::TestWithParam<CutCase> {};

TEST_P(BinTokenizerCutRecords, FromMemory) {
  const CutCase& c = GetParam();
  // Copy into an exactly sized heap buffer so that any over-read is caught by ASan.
  std::vector<uint8_t> exact(c.data);
  const BinTokenizer tokenizer(exact.data(), exact.size(), kMarker);
  ASSERT_EQ(tokenizer.vocab_size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(tokenizer.token_bytes(i), c.expected[i]) << i;
}

// In the first case the length says 4 but two bytes remain, giving b, c, 0, 0. In the second, 0x81
// announces another length byte that never comes, so only the token before it survives.
INSTANTIATE_TEST_SUITE_P(
    Table, BinTokenizerCutRecords,
    testing::Values(CutCase{"TokenBytesCutOff", {0x01, 'a', 0x04, 'b', 'c'}, {{'a'}, {'b', 'c', 0, 0}}},
                    CutCase{"SecondLengthByteMissing", {0x01, 'a', 0x81}, {{'a'}}},
                    CutCase{"LongRecordCutOff",
                            {0x01, 'a', 0x81, 0x01, 'q'},
                            {{'a'},
                             [] {
                               // The record declares 129 bytes and the buffer holds one, so 128
                               // zeros follow the q.
                               Bytes b(129, 0);
                               b[0] = 'q';
                               return b;
                             }()}}),
    quillvane::test::NameOfCase());

TEST(BinTokenizer, FileCutInsideTokenBytesKeepsAZeroPaddedEntry) {
  testing_files::TemporaryDirectory dir;
  testing_files::write_bytes(dir.path() / "t.bin", {0x01, 'a', 0x03, 'b'});
  const BinTokenizer tokenizer((dir.path() / "t.bin").c_str(), kMarker);
  ASSERT_EQ(tokenizer.vocab_size(), 2u);
  EXPECT_EQ(tokenizer.token_bytes(1), (Bytes{'b', 0, 0}));
}

TEST(BinTokenizer, LoadErrors) {
  testing_files::TemporaryDirectory dir;
  const std::string missing = (dir.path() / "missing.bin").string();
  testing::internal::CaptureStderr();
  try {
    BinTokenizer(missing.c_str(), kMarker);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open tokenizer file at " + missing + ": No such file or directory");
  }
  // The error is the caller's to report: nothing is written here.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Neither a device nor a directory is read, however it is named.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.bin");
  // /dev/zero has no end, so a loader that began reading it would hang instead of failing. The
  // file type has to be checked before any content is read.
  for (const std::string name : {"zero.bin", ""}) {
    const std::string path = (dir.path() / name).string();
    try {
      BinTokenizer(path.c_str(), kMarker);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Refusing tokenizer file at " + path + ": not a regular file");
    }
  }

  testing_files::write_bytes(dir.path() / "empty.bin", {});
  const std::string empty = (dir.path() / "empty.bin").string();
  try {
    BinTokenizer(empty.c_str(), kMarker);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No tokens found in tokenizer file '" + empty + "'");
  }
  const uint8_t one = 1;
  EXPECT_THROW(BinTokenizer(nullptr, 4, kMarker), std::runtime_error);
  try {
    BinTokenizer(&one, 0, kMarker);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Tokenizer data is nullptr or empty");
  }
  const uint8_t cut_length = 0x85;  // a long length whose second byte is missing
  // The only record is dropped, so a buffer that is not empty still yields no tokens. Its message
  // differs from the one for missing data and states the size.
  try {
    BinTokenizer(&cut_length, 1, kMarker);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No tokens found in tokenizer input data of size 1");
  }
}

// One token below is written as two adjacent literals because a hex escape takes in every hex
// digit after it, and b is one.
class BinTokenizerDecoding : public testing::Test {
 protected:
  // ids: 0 <s>, 1 </s>, 2 ▁Hello, 3 ▁world, 4 ".", 5 empty, 6 <0x0A>, 7 <>, 8 <, 9 ends E2 96, 10 starts 81,
  // 11 "\t▁ "
  const Bytes data = records({"<s>", "</s>", std::string(kMarker) + "Hello", std::string(kMarker) + "world", ".", "",
                              "<0x0A>", "<>", "<", "a\xE2\x96",
                              "\x81"
                              "b",
                              "\t\xE2\x96\x81 "});
  // Declared after `data` because members are initialized in order and the constructor reads those
  // bytes.
  const BinTokenizer tokenizer{data.data(), data.size(), kMarker};
};

TEST_F(BinTokenizerDecoding, JoinsMarkersIntoSpacesAndTrims) {
  // The marker before Hello becomes a leading space, which trimming removes; the one before world
  // remains as the separator.
  EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int64_t>{2, 3, 4}, true), "Hello world.");
  EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int64_t>{}, true), "");
  EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int64_t>{11, 11}, true), "");
}

TEST_F(BinTokenizerDecoding, SkipsOnlyBracketedTokensOfThreeBytesOrMore) {
  // Ids 0, 6 and 1 are dropped as bracketed tokens, while <> and < are too short to count. In the
  // second call <s> comes first, so the space before Hello is no longer at the edge and stays.
  EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int64_t>{0, 2, 6, 7, 8, 1}, true), "Hello<><");
  EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int64_t>{0, 2, 6, 7, 8, 1}, false), "<s> Hello<0x0A><><</s>");
}

TEST_F(BinTokenizerDecoding, MarkerSplitAcrossTokensIsStillReplaced) {
  // Token 9 ends with the first two bytes of the marker and token 10 starts with the third. The
  // result is right only if tokens are joined before markers are replaced.
  EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int32_t>{9, 10}, true), "a b");
}

TEST_F(BinTokenizerDecoding, BadIdsThrow) {
  // The vocabulary has ids 0 to 11, so 12 is the first one past its end.
  EXPECT_THROW(tokenizer.tokens_to_text(std::vector<int64_t>{12}, true), std::out_of_range);
  EXPECT_THROW(tokenizer.tokens_to_text(std::vector<int64_t>{-1}, true), std::out_of_range);
  try {
    // Id 5 is within range but its token is empty, which is a different error. std::out_of_range
    // is not a std::runtime_error, so the handler below would not catch a range error by mistake.
    tokenizer.tokens_to_text(std::vector<int64_t>{2, 5}, true);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid token 5");
  }
}

TEST(StringUtils, ReplaceAllNeverRescansInsertedText) {
  // Searching resumes after the inserted text. Each of the three letters is doubled once, giving
  // six; rescanning would find a new match each time and never finish.
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(replace_all("abcabc", "bc", ""), "aa");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(trim(" \tx y\t ", " \t"), "x y");
  EXPECT_EQ(trim(" \t ", " \t"), "");
  EXPECT_EQ(trim("", " \t"), "");
}

}  // namespace
}  // namespace quillvane
