/*
 * Turns attributed text into a JSON archive and back. Encoding walks the stored runs and writes
 * each one's length with the attributes that are set. Decoding parses without exceptions, then
 * checks the kind of each value it uses before converting it. A failed check throws
 * std::invalid_argument, which decode() turns into an empty result, so one bad value rejects the
 * whole archive and no partly read text gets out.
 */
#include "app/document/attributed-text-codec.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "app/document/app-identifiers.h"
#include "app/document/unicode-text.h"

namespace quillvane::app {
namespace {

using nlohmann::json;

constexpr char kArchiveKey[] = "$archive";

json encodeRun(const AttributedText::Run& run) {
  const TextAttributes& a = run.attributes;
  // The length is written even for a run without attributes, because decodeRun() refuses a run
  // that lacks it.
  json object = {{"length", run.length}};
  if (a.fontFamily) object["fontFamily"] = *a.fontFamily;
  if (a.fontSize) object["fontSize"] = *a.fontSize;
  // Flags are written only when true; readFlag() reads a missing key as false, which completes the
  // round trip.
  if (a.bold) object["bold"] = true;
  if (a.italic) object["italic"] = true;
  if (a.underline) object["underline"] = true;
  if (a.strikethrough) object["strikethrough"] = true;
  if (a.foregroundColor) object["foregroundColor"] = a.foregroundColor->toString();
  if (a.backgroundColor) object["backgroundColor"] = a.backgroundColor->toString();
  if (a.lineMetadata) {
    object[kLineMetadataAttributeName] = {{"lineId", a.lineMetadata->lineId},
                                          {"userEdited", a.lineMetadata->userEdited}};
  }
  return object;
}

// Every reader below throws std::invalid_argument on a value of the wrong kind.
void invalid() { throw std::invalid_argument("not an attributed-text archive"); }

bool readFlag(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (!it->is_boolean()) invalid();
  return it->get<bool>();
}

// A missing key means no colour, but a string that does not parse as one is an error, so damage is
// not mistaken for an absent attribute.
std::optional<RgbaColor> readColor(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) invalid();
  auto color = RgbaColor::fromString(it->get_ref<const std::string&>());
  if (!color) invalid();
  return color;
}

std::optional<TranscriptLineMetadata> readMetadata(const json& object) {
  const auto it = object.find(kLineMetadataAttributeName);
  if (it == object.end()) return std::nullopt;
  if (!it->is_object()) invalid();
  const auto lineId = it->find("lineId");
  const auto userEdited = it->find("userEdited");
  // Both keys are required once the metadata object exists. invalid() always throws, so the reads
  // below cannot reach a missing entry.
  if (lineId == it->end() || !lineId->is_number_unsigned()) invalid();
  if (userEdited == it->end() || !userEdited->is_boolean()) invalid();
  return TranscriptLineMetadata{lineId->get<std::uint64_t>(), userEdited->get<bool>()};
}

AttributedText::Run decodeRun(const json& object) {
  if (!object.is_object()) invalid();
  const auto length = object.find("length");
  // The parser marks non-negative integers as unsigned, so 5 passes while -5 and 5.0 are refused.
  if (length == object.end() || !length->is_number_unsigned()) invalid();
  // Checked before the cast below, where a larger value such as 2^63 would turn negative.
  if (length->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) invalid();
  AttributedText::Run run;
  run.length = static_cast<std::int64_t>(length->get<std::uint64_t>());
  TextAttributes& a = run.attributes;
  if (const auto family = object.find("fontFamily"); family != object.end()) {
    if (!family->is_string()) invalid();
    a.fontFamily = family->get<std::string>();
  }
  if (const auto size = object.find("fontSize"); size != object.end()) {
    if (!size->is_number()) invalid();
    const double points = size->get<double>();
    if (!std::isfinite(points) || points <= 0.0) invalid();
    a.fontSize = points;
  }
  a.bold = readFlag(object, "bold");
  a.italic = readFlag(object, "italic");
  a.underline = readFlag(object, "underline");
  a.strikethrough = readFlag(object, "strikethrough");
  a.foregroundColor = readColor(object, "foregroundColor");
  a.backgroundColor = readColor(object, "backgroundColor");
  a.lineMetadata = readMetadata(object);
  return run;
}

AttributedText decodeArchive(const json& archive) {
  if (!archive.is_object()) invalid();
  const auto marker = archive.find(kArchiveKey);
  // A marker that is not a string simply compares unequal, so it needs no kind check of its own.
  if (marker == archive.end() || *marker != kAttributedTextArchiveType) invalid();
  const auto version = archive.find("version");
  if (version == archive.end() || !version->is_number_integer()) invalid();
  // An archive with a version above kVersion is refused instead of being read in part. An unsigned
  // value too large for int64_t wraps to a negative number and fails the lower bound.
  if (version->get<std::int64_t>() < 1 || version->get<std::int64_t>() > AttributedTextCodec::kVersion) {
    invalid();
  }
  const auto text = archive.find("text");
  const auto runs = archive.find("runs");
  if (text == archive.end() || !text->is_string()) invalid();
  if (runs == archive.end() || !runs->is_array()) invalid();
  std::vector<AttributedText::Run> decoded;
  decoded.reserve(runs->size());
  for (const json& run : *runs) decoded.push_back(decodeRun(run));
  // Run lengths count UTF-16 units, so they can be checked only against the converted text: an
  // emoji of four UTF-8 bytes needs a length of 2. fromRuns() throws std::invalid_argument when
  // the lengths do not add up, which decode() catches as well.
  return AttributedText::fromRuns(utf8ToUtf16(text->get_ref<const std::string&>()), std::move(decoded));
}

}  // namespace

std::string AttributedTextCodec::encode(const AttributedText& text) {
  json runs = json::array();
  for (const AttributedText::Run& run : text.storedRuns()) runs.push_back(encodeRun(run));
  const json archive = {{kArchiveKey, kAttributedTextArchiveType},
                        {"version", kVersion},
                        {"text", text.toUtf8()},
                        {"runs", std::move(runs)}};
  // The replace handler writes U+FFFD for invalid UTF-8, for example in a font family name, where
  // the default handler would throw.
  return archive.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<AttributedText> AttributedTextCodec::decode(std::string_view bytes) {
  const json archive = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (archive.is_discarded()) return std::nullopt;
  // Only std::invalid_argument means a malformed archive; other exceptions, such as a failed
  // allocation, pass through to the caller.
  try {
    return decodeArchive(archive);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace quillvane::app
