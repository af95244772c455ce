/*
 * Checks the JSON form of a document in both directions: encoded data must decode to equal values,
 * and damaged input must end in a DocumentError. The corrupt cases start from one valid sample,
 * which is encoded, has a single top-level key replaced or removed, and is decoded again, so a
 * refusal can be traced to that one change. Strings that are no document at all are tested
 * separately at the end.
 */
#include "app/document/document-json.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/document/document-error.h"
#include "app/document/rtf-writer.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

// A double holds every integer exactly only up to 2^53, and a signed 64-bit integer stops below
// 2^63, so an id that passed through either type on its way to or from JSON would come back
// changed.
constexpr std::uint64_t kBigId = 18446744073709551557ull;  // above 2^63

// Uses values that are easy to lose on the way: 1.0 / 3.0 has no finite decimal form, 4294967295
// is the largest 32-bit speaker index, and the quotes and newline need escaping. sessionEndTime
// stays unset to cover the null case.
DocumentData sampleData() {
  DocumentData data;
  TranscriptLine line;
  line.id = kBigId;
  line.text = "Hello \"there\"\n";
  line.startTime = 750000000.123456789;
  line.duration = 1.0 / 3.0;
  line.hasSpeakerId = true;
  line.speakerIndex = 4294967295u;
  line.source = Source::microphone;
  data.lines = {TranscriptLine::leadingLine(), line};
  data.recordingBlocks = {{750000000.0, 750000001.0, "block_0_mic.wav", "block_0_system.wav"}};
  data.sessionStartTime = 749999999.5;
  data.attributedText = test::lineText(u"Hello \"there\"\n", kBigId);
  // The range spans the whole text: 14 UTF-16 units, counting both quotes and the newline.
  data.lineRanges = {{{0, 14}, kBigId}};
  return data;
}

std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

std::string replaceKey(const std::string& json, const std::string& key, const nlohmann::json& value) {
  auto document = nlohmann::json::parse(json);
  // A discarded value stands for removal, because null is itself a value that the tests need to
  // store.
  if (value.is_discarded()) {
    document.erase(key);
  } else {
    document[key] = value;
  }
  return document.dump();
}

TEST(DocumentJson, RoundTripIsExact) {
  const DocumentData data = sampleData();
  const std::string json = DocumentJson::encode(data);
  EXPECT_NE(json.find("18446744073709551557"), std::string::npos);
  EXPECT_NE(json.find("\"sessionEndTime\":null"), std::string::npos);
  const DocumentData decoded = DocumentJson::decode(json);
  EXPECT_EQ(decoded.lines, data.lines);
  EXPECT_EQ(decoded.recordingBlocks, data.recordingBlocks);
  EXPECT_EQ(decoded.sessionStartTime, data.sessionStartTime);
  EXPECT_EQ(decoded.sessionEndTime, std::nullopt);
  EXPECT_EQ(decoded.version, 2);
  EXPECT_EQ(decoded.attributedText, data.attributedText);
  EXPECT_EQ(decoded.lineRanges, data.lineRanges);
  EXPECT_FALSE(decoded.recordingBlocksWithAudio);
}

TEST(DocumentJson, OptionalMembersMayBeMissingOrNull) {
  std::string json = DocumentJson::encode(sampleData());
  json = replaceKey(json, "sessionStartTime", nlohmann::json::value_t::discarded);
  json = replaceKey(json, "attributedText", nullptr);
  DocumentData decoded = DocumentJson::decode(json);
  EXPECT_FALSE(decoded.sessionStartTime);
  EXPECT_TRUE(decoded.attributedText.empty());
  json = replaceKey(json, "attributedText", nlohmann::json::value_t::discarded);
  // The version must be present and an integer, but its value is not carried over: 17 in the file
  // still decodes as 2.
  json = replaceKey(json, "version", 17);
  decoded = DocumentJson::decode(json);
  EXPECT_TRUE(decoded.attributedText.empty());
  EXPECT_EQ(decoded.version, 2);
}

TEST(DocumentJson, TextThatIsNotAnArchiveIsReadAsRtfOrLeftEmpty) {
  const std::string json = DocumentJson::encode(sampleData());
  const std::string rtf = RtfWriter::write(AttributedText::fromUtf8("from rtf"));
  EXPECT_EQ(DocumentJson::decode(replaceKey(json, "attributedText", base64(rtf))).attributedText.toUtf8(), "from rtf");
  // These bytes are valid base64 but neither an archive nor RTF, which leaves the text empty
  // without an error. A string that is not base64 at all is refused instead, as the TextNotBase64
  // case shows.
  EXPECT_TRUE(DocumentJson::decode(replaceKey(json, "attributedText", base64("neither"))).attributedText.empty());
}

// nlohmann::json writes NaN and infinity as null, so without a refusal while encoding, the time
// would be lost silently.
TEST(DocumentJson, RefusesTimesThatJsonCannotHold) {
  DocumentData data = sampleData();
  data.lines[1].duration = std::nan("");
  EXPECT_THROW(DocumentJson::encode(data), DocumentError);
  data = sampleData();
  data.sessionEndTime = INFINITY;
  EXPECT_THROW(DocumentJson::encode(data), DocumentError);
}

struct CorruptCase {
  const char* name;
  std::string key;
  nlohmann::json value;  // discarded: the key is removed
};

void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.name; }

class DocumentJsonCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(DocumentJsonCorrupt, FailsAsACorruptFile) {
  const std::string json = replaceKey(DocumentJson::encode(sampleData()), GetParam().key, GetParam().value);
  // EXPECT_THROW would check only the exception's type; the error code matters here too, hence the
  // explicit catch.
  try {
    DocumentJson::decode(json);
    FAIL() << "decoded";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileReadCorruptFile);
  }
}

nlohmann::json lineWith(const char* key, nlohmann::json value) {
  auto line = nlohmann::json::parse(DocumentJson::encode(sampleData()))["lines"][1];
  if (value.is_discarded()) {
    line.erase(key);
  } else {
    line[key] = std::move(value);
  }
  // array() is spelled out because braces around a single json value may copy that value instead
  // of wrapping it in an array.
  return nlohmann::json::array({line});
}

const auto kMissing = nlohmann::json(nlohmann::json::value_t::discarded);

// The case names become test names, so they must be unique and free of spaces and punctuation.
// SpeakerIndexTooLarge uses 4294967296, one more than the index in sampleData that decodes
// correctly.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentJsonCorrupt,
    ::testing::Values(
        CorruptCase{"NoLines", "lines", kMissing}, CorruptCase{"LinesNotArray", "lines", "x"},
        CorruptCase{"NoBlocks", "recordingBlocks", kMissing}, CorruptCase{"NoVersion", "version", kMissing},
        CorruptCase{"VersionNotInteger", "version", 2.5}, CorruptCase{"NoLineRanges", "lineRanges", kMissing},
        CorruptCase{"SessionTimeNotNumber", "sessionStartTime", "yesterday"},
        CorruptCase{"TextNotString", "attributedText", 5}, CorruptCase{"TextNotBase64", "attributedText", "***"},
        CorruptCase{"LineWithoutId", "lines", lineWith("id", kMissing)},
        CorruptCase{"NegativeId", "lines", lineWith("id", -1)},
        CorruptCase{"FractionalId", "lines", lineWith("id", 1.5)},
        CorruptCase{"SpeakerIndexTooLarge", "lines", lineWith("speakerIndex", 4294967296ull)},
        CorruptCase{"UnknownSource", "lines", lineWith("source", "telephone")},
        CorruptCase{"TextNotAString", "lines", lineWith("text", nullptr)},
        CorruptCase{"BlockWithoutFile", "recordingBlocks",
                    nlohmann::json::parse(R"([{"startTime":1,"endTime":2,"micAudioFile":"a"}])")},
        CorruptCase{"RangeNotAPair", "lineRanges", nlohmann::json::parse(R"([{"range":[1],"lineId":1}])")},
        CorruptCase{"NegativeRange", "lineRanges", nlohmann::json::parse(R"([{"range":[-1,2],"lineId":1}])")},
        CorruptCase{"RangeWithoutLine", "lineRanges", nlohmann::json::parse(R"([{"range":[0,2]}])")}),
    [](const auto& info) { return info.param.name; });

// "[]" parses but is not an object, the fourth string lacks its closing brace, and 1e999 follows
// the JSON grammar but overflows a double. The JSON library reports such problems in different
// ways; callers must see a DocumentError for each of them.
TEST(DocumentJson, RefusesWhatIsNotADocument) {
  for (const char* text : {"", "not json", "[]", "{\"lines\":[]", "1e999"}) {
    EXPECT_THROW(DocumentJson::decode(text), DocumentError) << text;
  }
}

}  // namespace
}  // namespace quillvane::app
