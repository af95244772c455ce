// Writes a document snapshot as a package directory.
//
// The package is built in a new directory beside the destination and then swapped in with
// one rename, so the destination is at every moment either the old package or the complete
// new one; an interrupted or failed save leaves the old package untouched.
#pragma once

#include <filesystem>
#include <iostream>
#include <string>

#include "app/document/document-data.h"

namespace quillvane::app {

class PackageWriter {
 public:
  static std::string micMemberName(std::size_t blockIndex);
  static std::string systemMemberName(std::size_t blockIndex);

  // Prints "fileWrapper started"; fails with DocumentError (fileWriteUnknown) after printing
  // "No audio blocks found" when the snapshot carries no `recordingBlocksWithAudio`. With
  // `saveAudio`, both WAV files of every block are written (a channel too long for a WAV
  // file fails the save); without it, no audio and no block objects. Prints
  // "fileWrapper finished" when the package is in place. The notices go to `notices`.
  static void write(const DocumentData& snapshot, const std::filesystem::path& package, bool saveAudio,
                    std::ostream& notices = std::cout);
};

}  // namespace quillvane::app
