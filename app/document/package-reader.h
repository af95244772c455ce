// Reads a document package: "transcript.json" and the WAV files of its recording blocks.
#pragma once

#include <filesystem>

#include "app/document/document-data.h"
#include "app/document/package-source.h"

namespace quillvane::app {

class PackageReader {
 public:
  static constexpr char kDataMember[] = "transcript.json";

  // The decoded document: lines as stored, session times, the attributed text with the line
  // ranges applied, and `recordingBlocksWithAudio` with each block's samples (a channel whose
  // file is missing or empty stays empty). Throws DocumentError: fileReadCorruptFile, naming
  // the package, when it has no (or an empty) "transcript.json" or its data does not decode,
  // and for a WAV member that does not decode.
  static DocumentData read(const PackageSource& package);
  static DocumentData read(const std::filesystem::path& package);
};

}  // namespace quillvane::app
