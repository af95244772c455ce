// Fuzzes reading a document package: "transcript.json" and the block WAV files, then the
// loaded document's line handling and a re-encoding of its data.
//
// Input: the members' contents separated by kSeparator, in the order transcript.json,
// block_0_mic.wav, block_0_system.wav, block_1_mic.wav, ...
#include <algorithm>
#include <map>
#include <string>

#include "app/document/attributed-text-codec.h"
#include "app/document/document-error.h"
#include "app/document/document-json.h"
#include "app/document/memory-package-source.h"
#include "app/document/package-reader.h"
#include "app/document/package-writer.h"
#include "app/document/rtf-writer.h"
#include "app/document/transcript-document.h"
#include "app/document/wav-codec.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {

using namespace quillvane::app;
namespace {

const std::string kSeparator = "\n--quillvane-member--\n";

// Index 0 is the transcript; after it odd indexes are microphone files and even ones system audio,
// two per block. Index 3 gives block (3 - 1) / 2 = 1, microphone, and index 4 gives block 1,
// system audio.
std::string memberName(std::size_t index) {
  if (index == 0) return PackageReader::kDataMember;
  const std::size_t block = (index - 1) / 2;
  return index % 2 ? PackageWriter::micMemberName(block) : PackageWriter::systemMemberName(block);
}

// Puts the separator between members only, so that the splitting loop in fuzzOne gets the same
// list back, provided no member contains the separator itself.
std::string join(const std::vector<std::string>& members) {
  std::string input;
  for (std::size_t i = 0; i < members.size(); ++i) input += (i ? kSeparator : "") + members[i];
  return input;
}

void exercise(const DocumentData& data) {
  // Re-encoding what was read must give the same lines and ranges back.
  const DocumentData again = DocumentJson::decode(DocumentJson::encode(data));
  check(again.lines == data.lines, "lines change through re-encoding");
  check(again.lineRanges == data.lineRanges, "line ranges change through re-encoding");
  check(again.attributedText.length() == data.attributedText.length(), "text length changes");
  // The loaded lines go through the same consolidation as live ones.
  TranscriptDocument document(data, "fuzz");
  // The added line has id 1, which the playback range below then selects.
  document.addLine(TranscriptLine{1, "x", 700000000.0, 2.0, false, 0, Source::microphone});
  document.updateLinesFromText(document.attributedText());
  document.updatePlaybackRange({1});
  document.readPlaybackSamples(64);
  (void)RtfWriter::write(document.attributedText());
}

}  // namespace

std::vector<std::string> seeds() {
  DocumentData data;
  // The second line's id is above the signed 64-bit range and needs more digits than a double
  // holds, so it survives the JSON round trip only if ids are kept as unsigned 64-bit integers.
  data.lines = {TranscriptLine::leadingLine(),
                TranscriptLine{18446744073709551557ull, "Hello.\n", 700000000.5, 1.5, true, 2, Source::microphone},
                TranscriptLine{7, "Echo.\n", 700000000.75, 1.0, false, 0, Source::systemAudio}};
  data.recordingBlocks = {{700000000.0, 700000001.0, "block_0_mic.wav", "block_0_system.wav"},
                          {700000100.0, 700000100.5, "block_1_mic.wav", "block_1_system.wav"}};
  data.sessionStartTime = 699999999.0;
  TextAttributes bold;
  bold.bold = true;
  bold.foregroundColor = RgbaColor{255, 0, 0, 255};
  data.attributedText = AttributedText(u"\nHello.\n", bold);
  // The range starts after the leading newline and covers the 7 characters of "Hello.\n".
  data.lineRanges = {{{1, 7}, 18446744073709551557ull}};
  const std::string wav = WavCodec::encode(std::vector<float>{0.5f, -0.25f, 0.0f, 1.0f});
  // Offset 36 is where the data chunk starts, after the 12-byte RIFF header and the 24-byte fmt
  // chunk. The inserted chunk has an odd size of 3 and therefore a padding byte, so a reader must
  // skip 4 bytes of content to find "data". The explicit length 12 keeps the embedded NULs.
  std::string withList = wav.substr(0, 36) + std::string("LIST\x03\0\0\0abc\0", 12) + wav.substr(36);
  const std::string json = DocumentJson::encode(data);
  std::string rtfJson = json;
  const auto key = rtfJson.find("\"attributedText\":\"");
  const auto end = rtfJson.find('"', key + 18);
  // 18 is the length of the searched key including the opening quote of its value, so only the
  // text between the value's quotes is replaced.
  rtfJson.replace(key + 18, end - key - 18, "e1xydGYxIHtcYiBIZWxsb30gXHUyMzM/fQ==");  // {\rtf1 {\b Hello} \u233?}
  // Besides full packages, the seeds hold an empty JSON object, an empty transcript and a WAV file
  // cut at 30 bytes, inside its fmt chunk.
  return {join({json, wav, withList, "", wav}), join({rtfJson}), join({"{}"}), join({""}),
          join({json, wav.substr(0, 30)})};
}

void fuzzOne(std::string_view input) {
  std::map<std::string, std::string, std::less<>> members;
  std::size_t start = 0;
  // The last member has no separator after it, so its end is the input size and the next start
  // lies beyond it, which ends the loop. An input that ends in a separator still yields a final
  // empty member, and an empty input yields an empty transcript. At most 16 members are taken: the
  // transcript and 15 audio files, up to the microphone file of block 7.
  for (std::size_t index = 0; start <= input.size() && index < 16; ++index) {
    const std::size_t end = std::min(input.find(kSeparator, start), input.size());
    members[memberName(index)] = std::string(input.substr(start, end - start));
    start = end + kSeparator.size();
  }
  try {
    exercise(PackageReader::read(MemoryPackageSource(std::move(members))));
  } catch (const DocumentError&) {
    // A refused package is a correct outcome.
  }
}

}  // namespace quillvane::fuzz
