#include "app/document/package-reader.h"

#include <utility>

#include "app/document/directory-package-source.h"
#include "app/document/document-json.h"
#include "app/document/line-ranges.h"
#include "app/document/wav-codec.h"

namespace quillvane::app {
namespace {

AudioChannel readChannel(const PackageSource& package, const std::string& name) {
  const auto bytes = package.member(name);
  if (!bytes || bytes->empty()) return AudioChannel();
  return AudioChannel(WavCodec::decode(*bytes));
}

}  // namespace

DocumentData PackageReader::read(const PackageSource& package) {
  const auto json = package.hasMembers() ? package.member(kDataMember) : std::nullopt;
  if (!json || json->empty()) return DocumentData();
  DocumentData data = DocumentJson::decode(*json);
  data.attributedText = LineRanges::apply(std::move(data.attributedText), data.lineRanges);
  data.lineRanges = LineRanges::extract(data.attributedText);
  std::vector<RecordingBlock> blocks;
  blocks.reserve(data.recordingBlocks.size());
  for (const RecordingBlock::CodableBlock& stored : data.recordingBlocks) {
    RecordingBlock block;
    block.startTime = stored.startTime;
    block.micAudio = readChannel(package, stored.micAudioFile);
    block.systemAudio = readChannel(package, stored.systemAudioFile);
    blocks.push_back(std::move(block));
  }
  data.recordingBlocksWithAudio = std::move(blocks);
  return data;
}

DocumentData PackageReader::read(const std::filesystem::path& package) {
  return read(DirectoryPackageSource(package));
}

}  // namespace quillvane::app
