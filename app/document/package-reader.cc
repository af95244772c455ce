/*
 * Builds a complete document from a package's named members. Both public overloads share one path
 * and differ only in the source and in the name used in messages. The JSON member is decoded
 * first, because it supplies the text, the line ranges and the names of the audio members read
 * afterwards.
 */
#include "app/document/package-reader.h"

#include <utility>

#include "app/document/directory-package-source.h"
#include "app/document/document-error.h"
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

// `name` stands for the package in messages.
DocumentData readPackage(const PackageSource& package, const std::string& name) {
  const auto json = package.hasMembers() ? package.member(PackageReader::kDataMember) : std::nullopt;
  // Opened as empty, such a package would lose its recorded audio at the next save.
  if (!json || json->empty()) {
    throw DocumentError(DocumentError::Code::fileReadCorruptFile,
                        name + " is not a readable document: it has no \"" + PackageReader::kDataMember + "\"");
  }
  DocumentData data;
  try {
    data = DocumentJson::decode(*json);
  } catch (const DocumentError& error) {
    // The decoder is not told which package it reads, so the name is added here and the error code
    // kept.
    throw DocumentError(error.code(), name + ": " + error.what());
  }
  data.attributedText = LineRanges::apply(std::move(data.attributedText), data.lineRanges);
  // Extracting again makes the ranges match the final text, where some may have been cut, skipped
  // or overwritten by later ones.
  data.lineRanges = LineRanges::extract(data.attributedText);
  std::vector<RecordingBlock> blocks;
  blocks.reserve(data.recordingBlocks.size());
  for (const RecordingBlock::CodableBlock& stored : data.recordingBlocks) {
    RecordingBlock block;
    // The stored end time is not carried over: a block's end follows from its channels, so one
    // without samples ends where it starts.
    block.startTime = stored.startTime;
    block.micAudio = readChannel(package, stored.micAudioFile);
    block.systemAudio = readChannel(package, stored.systemAudioFile);
    blocks.push_back(std::move(block));
  }
  data.recordingBlocksWithAudio = std::move(blocks);
  return data;
}

}  // namespace

DocumentData PackageReader::read(const PackageSource& package) { return readPackage(package, "The package"); }

DocumentData PackageReader::read(const std::filesystem::path& package) {
  return readPackage(DirectoryPackageSource(package), package.string());
}

}  // namespace quillvane::app
