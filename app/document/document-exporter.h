// The Export Text and Export Audio commands' conversions.
#pragma once

#include <filesystem>
#include <vector>

#include "app/document/attributed-text.h"
#include "app/document/recording-block.h"

namespace quillvane::app {

class DocumentExporter {
 public:
  // Writes the text as RTF. On failure prints "Failed to write RTF file: " and the reason
  // to standard output and returns false.
  static bool exportRichText(const AttributedText& text, const std::filesystem::path& destination);

  // The blocks' audio in order, each block mixed as the sum of its two channels with the
  // shorter channel padded with zeros (as playback does), written as one 16-bit WAV file.
  // On failure (including audio too long for a WAV file, which is refused rather than
  // written with wrong sizes) prints "Failed to export audio: " and the reason and returns
  // false.
  static bool exportMixedAudio(const std::vector<RecordingBlock>& blocks, const std::filesystem::path& destination);

  // The whole mix in memory (for callers that want the samples).
  static std::vector<float> mix(const std::vector<RecordingBlock>& blocks);
};

}  // namespace quillvane::app
