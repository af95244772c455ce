#include "app/document/package-writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "app/document/document-error.h"
#include "app/document/document-json.h"
#include "app/document/durable-file.h"
#include "app/document/line-ranges.h"
#include "app/document/package-reader.h"
#include "app/document/wav-codec.h"

namespace quillvane::app {
namespace {

constexpr char kSavingTag[] = ".saving-";

void writeChannel(const AudioChannel& channel, const std::filesystem::path& path) {
  DurableFile file(path);
  file.write(WavCodec::encodeHeader(static_cast<std::uint64_t>(channel.size())));
  std::string bytes;
  channel.forEachChunk([&](std::span<const float> samples) {
    bytes.clear();
    WavCodec::appendSamples(samples, bytes);
    file.write(bytes);
  });
  file.commit();
}

// Writes the members into `directory` and returns the block objects written.
std::vector<RecordingBlock::CodableBlock> writeAudio(const std::vector<RecordingBlock>& blocks,
                                                     const std::filesystem::path& directory) {
  std::vector<RecordingBlock::CodableBlock> written;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const RecordingBlock& block = blocks[i];
    RecordingBlock::CodableBlock stored{block.startTime, block.endTime(), PackageWriter::micMemberName(i),
                                        PackageWriter::systemMemberName(i)};
    writeChannel(block.micAudio, directory / stored.micAudioFile);
    writeChannel(block.systemAudio, directory / stored.systemAudioFile);
    written.push_back(std::move(stored));
  }
  return written;
}

// Removes what earlier saves of this package left behind when they were interrupted.
void removeAbandonedSaves(const std::filesystem::path& package) {
  const std::string prefix = "." + package.filename().string() + kSavingTag;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(DurableFile::directoryOf(package), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + DurableFile::kUniqueSuffixLength &&
        name.compare(0, prefix.size(), prefix) == 0) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
}

bool flagsUnsupported(int error) { return error == EINVAL || error == ENOSYS; }

// Makes the new entries of the package's directory durable. When that fails, `undo` puts
// the previous state back before the failure is thrown, so that a failed save never leaves
// the previous package replaced.
template <class Undo>
void syncOrUndo(const std::filesystem::path& package, Undo undo) {
  try {
    DurableFile::syncDirectory(DurableFile::directoryOf(package));
  } catch (...) {
    undo();
    throw;
  }
}

// For file systems without an atomic exchange: the old package is moved aside first, and
// put back when the new one cannot take its place.
void replaceInTwoSteps(const std::filesystem::path& staged, const std::filesystem::path& package) {
  const auto previous = DurableFile::uniqueSibling(package, ".previous-");
  if (::rename(package.c_str(), previous.c_str()) != 0) DurableFile::writeFailure("Cannot replace", package, errno);
  if (::rename(staged.c_str(), package.c_str()) != 0) {
    const int error = errno;
    ::rename(previous.c_str(), package.c_str());
    DurableFile::writeFailure("Cannot replace", package, error);
  }
  syncOrUndo(package, [&] {
    ::rename(package.c_str(), staged.c_str());
    ::rename(previous.c_str(), package.c_str());
  });
  std::error_code ignored;
  std::filesystem::remove_all(previous, ignored);
}

// Puts the finished directory in place of the package in one step and makes that durable.
// On failure the previous package, if there was one, is in place and `staged` still exists.
void swapIn(const std::filesystem::path& staged, const std::filesystem::path& package) {
  const auto moveBack = [&] { ::rename(package.c_str(), staged.c_str()); };
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, package.c_str(), RENAME_NOREPLACE) == 0) {
    syncOrUndo(package, moveBack);
    return;
  }
  if (flagsUnsupported(errno)) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(package, error))) {
      if (::rename(staged.c_str(), package.c_str()) != 0) {
        DurableFile::writeFailure("Cannot move the saved document to", package, errno);
      }
      syncOrUndo(package, moveBack);
      return;
    }
  } else if (errno != EEXIST) {
    DurableFile::writeFailure("Cannot move the saved document to", package, errno);
  }
  const auto exchange = [&] {
    return ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, package.c_str(), RENAME_EXCHANGE) == 0;
  };
  if (exchange()) {
    // `staged` now holds the previous package.
    syncOrUndo(package, exchange);
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
    return;
  }
  if (!flagsUnsupported(errno)) DurableFile::writeFailure("Cannot replace", package, errno);
  replaceInTwoSteps(staged, package);
}

}  // namespace

std::string PackageWriter::micMemberName(std::size_t blockIndex) {
  return "block_" + std::to_string(blockIndex) + "_mic.wav";
}

std::string PackageWriter::systemMemberName(std::size_t blockIndex) {
  return "block_" + std::to_string(blockIndex) + "_system.wav";
}

void PackageWriter::write(const DocumentData& snapshot, const std::filesystem::path& packagePath, bool saveAudio,
                          std::ostream& notices) {
  // "Name.quillvane/" names the same package as "Name.quillvane".
  const auto package = packagePath.has_filename() ? packagePath : packagePath.parent_path();
  notices << "fileWrapper started" << std::endl;
  if (!snapshot.recordingBlocksWithAudio) {
    notices << "No audio blocks found" << std::endl;
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "No audio blocks found");
  }
  removeAbandonedSaves(package);
  const auto staged = DurableFile::uniqueSibling(package, kSavingTag);
  if (::mkdir(staged.c_str(), 0777) != 0) DurableFile::writeFailure("Cannot create", staged, errno);
  try {
    DocumentData data;
    data.lines = snapshot.lines;
    if (saveAudio) data.recordingBlocks = writeAudio(*snapshot.recordingBlocksWithAudio, staged);
    data.sessionStartTime = snapshot.sessionStartTime;
    data.sessionEndTime = snapshot.sessionEndTime;
    data.attributedText = snapshot.attributedText;
    data.lineRanges = LineRanges::extract(snapshot.attributedText);
    DurableFile::writeAtomically(staged / PackageReader::kDataMember, DocumentJson::encode(data));
    DurableFile::syncDirectory(staged);
    swapIn(staged, package);
  } catch (...) {
    std::error_code error;
    std::filesystem::remove_all(staged, error);
    throw;
  }
  notices << "fileWrapper finished" << std::endl;
}

}  // namespace quillvane::app
