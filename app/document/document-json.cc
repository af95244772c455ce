/*
 * Converts document data to JSON text and back. Encoding builds one JSON array per list and wraps
 * the attributed text archive in Base64; decoding checks the type of each value it reads and
 * reports a mismatch through corrupt(), which throws. The encode and decode helpers come in pairs
 * that share key names, so a key changed in one must change in the other. Samples in
 * recordingBlocksWithAudio are not written; blocks carry only their times and audio file names.
 */
#include "app/document/document-json.h"

#include <QByteArray>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/document/attributed-text-codec.h"
#include "app/document/document-error.h"
#include "app/document/rtf-reader.h"

namespace quillvane::app {
namespace {

using nlohmann::json;

// Being noreturn, it lets the readers below use a value right after the check that calls it, with
// no else branch.
[[noreturn]] void corrupt(const std::string& why) {
  throw DocumentError(DocumentError::Code::fileReadCorruptFile, "The document data could not be read: " + why);
}

// JSON has no NaN or infinity, and the library would write them as null, which readNumber refuses.
// Failing the save here avoids producing a document that cannot be opened again.
double finiteTime(double value) {
  if (!std::isfinite(value)) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "A time is not a finite number");
  }
  return value;
}

json encodeLine(const TranscriptLine& line) {
  return {{"id", line.id},
          {"text", line.text},
          {"startTime", finiteTime(line.startTime)},
          {"duration", finiteTime(line.duration)},
          {"hasSpeakerId", line.hasSpeakerId},
          {"speakerIndex", line.speakerIndex},
          {"source", std::string(sourceName(line.source))}};
}

json encodeBlock(const RecordingBlock::CodableBlock& block) {
  return {{"startTime", finiteTime(block.startTime)},
          {"endTime", finiteTime(block.endTime)},
          {"micAudioFile", block.micAudioFile},
          {"systemAudioFile", block.systemAudioFile}};
}

// An absent time is written as an explicit null, which decodeOptionalTime reads back as absent.
json optionalTime(const std::optional<Timestamp>& time) { return time ? json(finiteTime(*time)) : json(nullptr); }

std::string base64(const std::string& bytes) {
  // fromRawData wraps the bytes without copying them, so they must stay alive until toBase64 has
  // run.
  const QByteArray encoded = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
  return encoded.toStdString();
}

// The result refers into `object`, as do those of readString and readArray, so the parsed document
// must outlive them.
const json& member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) corrupt(std::string("missing \"") + key + "\"");
  return *it;
}

std::uint64_t readUnsigned(const json& object, const char* key, std::uint64_t maximum) {
  const json& value = member(object, key);
  // The parser marks only non-negative integer literals as unsigned, so -1 and 7.0 are both
  // refused. The maximum is tested before any narrowing: a speakerIndex of 4294967296 is rejected
  // instead of wrapping to 0.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > maximum) {
    corrupt(std::string("\"") + key + "\" is not a suitable unsigned integer");
  }
  return value.get<std::uint64_t>();
}

double readNumber(const json& object, const char* key) {
  const json& value = member(object, key);
  // Integers count as numbers too, so a time stored as 5 reads as 5.0.
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    corrupt(std::string("\"") + key + "\" is not a number");
  }
  return value.get<double>();
}

const std::string& readString(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) corrupt(std::string("\"") + key + "\" is not a string");
  return value.get_ref<const std::string&>();
}

bool readBool(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_boolean()) corrupt(std::string("\"") + key + "\" is not a boolean");
  return value.get<bool>();
}

const json& readArray(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_array()) corrupt(std::string("\"") + key + "\" is not an array");
  return value;
}

void requireObject(const json& value, const char* what) {
  if (!value.is_object()) corrupt(std::string(what) + " is not an object");
}

TranscriptLine decodeLine(const json& object) {
  requireObject(object, "a line");
  TranscriptLine line;
  line.id = readUnsigned(object, "id", UINT64_MAX);
  line.text = readString(object, "text");
  line.startTime = readNumber(object, "startTime");
  line.duration = readNumber(object, "duration");
  line.hasSpeakerId = readBool(object, "hasSpeakerId");
  line.speakerIndex = static_cast<std::uint32_t>(readUnsigned(object, "speakerIndex", UINT32_MAX));
  // The source is stored by name, and a name that sourceFromName does not know makes the whole
  // document corrupt; no default is put in its place.
  const auto source = sourceFromName(readString(object, "source"));
  if (!source) corrupt("unknown line source");
  line.source = *source;
  return line;
}

RecordingBlock::CodableBlock decodeBlock(const json& object) {
  requireObject(object, "a block");
  // The values are matched to the struct's fields by position, so their order here must follow the
  // declaration of CodableBlock.
  return RecordingBlock::CodableBlock{readNumber(object, "startTime"), readNumber(object, "endTime"),
                                      readString(object, "micAudioFile"), readString(object, "systemAudioFile")};
}

TranscriptLineRange decodeRange(const json& object) {
  requireObject(object, "a line range");
  const json& range = member(object, "range");
  // The array and size tests come first because the later ones index the elements. Capping each
  // number at INT64_MAX / 2 means that location plus length cannot overflow a signed 64-bit
  // integer. A stored [10, 5] becomes location 10, length 5; whether it fits the text is not
  // checked here.
  if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() || !range[1].is_number_unsigned() ||
      range[0].get<std::uint64_t>() > INT64_MAX / 2 || range[1].get<std::uint64_t>() > INT64_MAX / 2) {
    corrupt("a line range is not [location, length]");
  }
  return TranscriptLineRange{TextRange{range[0].get<std::int64_t>(), range[1].get<std::int64_t>()},
                             readUnsigned(object, "lineId", UINT64_MAX)};
}

std::optional<Timestamp> decodeOptionalTime(const json& object, const char* key) {
  const auto it = object.find(key);
  // A missing key and a null both mean no time; a value of any other wrong type still goes to
  // readNumber and is reported as corrupt.
  if (it == object.end() || it->is_null()) return std::nullopt;
  return readNumber(object, key);
}

AttributedText decodeAttributedText(const json& object) {
  const auto it = object.find("attributedText");
  if (it == object.end() || it->is_null()) return AttributedText();
  if (!it->is_string()) corrupt("\"attributedText\" is not a string");
  const std::string& text = it->get_ref<const std::string&>();
  // Without the abort option Qt skips invalid characters and decodes the rest, so damaged text
  // would go unnoticed.
  const auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) corrupt("\"attributedText\" is not Base64");
  const QByteArray& decodedBytes = *decoded;
  // The view points into `decoded`, which therefore has to live until both readers have run.
  const std::string_view bytes(decodedBytes.constData(), static_cast<std::size_t>(decodedBytes.size()));
  // The move is needed because `*archived` is not itself a local variable, so a plain return would
  // copy the text.
  if (auto archived = AttributedTextCodec::decode(bytes)) return std::move(*archived);
  if (auto rtf = RtfReader::read(bytes)) return std::move(*rtf);
  return AttributedText();
}

}  // namespace

std::string DocumentJson::encode(const DocumentData& data) {
  // Starting from json::array() makes an empty list come out as []; a default json value would be
  // null, which readArray refuses.
  json lines = json::array();
  for (const TranscriptLine& line : data.lines) lines.push_back(encodeLine(line));
  json blocks = json::array();
  for (const auto& block : data.recordingBlocks) blocks.push_back(encodeBlock(block));
  json ranges = json::array();
  for (const TranscriptLineRange& range : data.lineRanges) {
    ranges.push_back({{"range", {range.range.location, range.range.length}}, {"lineId", range.lineId}});
  }
  const json document = {{"lines", std::move(lines)},
                         {"recordingBlocks", std::move(blocks)},
                         {"sessionStartTime", optionalTime(data.sessionStartTime)},
                         {"sessionEndTime", optionalTime(data.sessionEndTime)},
                         {"version", data.version},
                         {"attributedText", base64(AttributedTextCodec::encode(data.attributedText))},
                         {"lineRanges", std::move(ranges)}};
  // The indent of -1 writes everything on one line. The replace handler puts U+FFFD where a string
  // holds invalid UTF-8; the default handler would throw and fail the save.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

DocumentData DocumentJson::decode(std::string_view text) {
  // With exceptions off, a syntax error gives a discarded value, so it can be reported as a
  // DocumentError like other malformed input.
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) corrupt("not JSON");
  requireObject(document, "the document");
  DocumentData data;
  for (const json& line : readArray(document, "lines")) data.lines.push_back(decodeLine(line));
  for (const json& block : readArray(document, "recordingBlocks")) {
    data.recordingBlocks.push_back(decodeBlock(block));
  }
  data.sessionStartTime = decodeOptionalTime(document, "sessionStartTime");
  data.sessionEndTime = decodeOptionalTime(document, "sessionEndTime");
  // The key must be present and hold an integer even though its value has no effect: a file with
  // version 1 decodes as version 2.
  const json& version = member(document, "version");
  if (!version.is_number_integer()) corrupt("\"version\" is not an integer");
  data.version = DocumentData::kCurrentVersion;  // the stored value is not used
  for (const json& range : readArray(document, "lineRanges")) {
    data.lineRanges.push_back(decodeRange(range));
  }
  data.attributedText = decodeAttributedText(document);
  return data;
}

}  // namespace quillvane::app
