/*
 * Exports a document's text as RTF and its recorded audio as one WAV file. The public export
 * methods catch every std::exception from the writers beneath them, so callers learn of such a
 * failure only through the false result. Audio export mixes and writes piece by piece to keep
 * memory use small, whereas mix() builds the whole result at once.
 */
#include "app/document/document-exporter.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "app/document/durable-file.h"
#include "app/document/rtf-writer.h"
#include "app/document/wav-codec.h"

namespace quillvane::app {
namespace {

// Audio is mixed and written in pieces of this many samples.
constexpr std::int64_t kPieceSamples = 1 << 16;

void writeMixedAudio(const std::vector<RecordingBlock>& blocks, const std::filesystem::path& destination) {
  std::uint64_t total = 0;
  for (const RecordingBlock& block : blocks) total += static_cast<std::uint64_t>(block.length());
  // The header depends on the total sample count, so all lengths are added up before any audio is
  // mixed. An exception here comes before the DurableFile is constructed.
  const std::string header = WavCodec::encodeHeader(total);  // refuses what does not fit
  DurableFile file(destination);
  file.write(header);
  std::vector<float> piece;
  std::string bytes;
  for (const RecordingBlock& block : blocks) {
    // A block of 150000 samples goes out in pieces of 65536, 65536 and 18928; std::min ends the
    // last one at the block's length.
    for (std::int64_t from = 0; from < block.length(); from += kPieceSamples) {
      piece.clear();
      block.appendMix(from, std::min(from + kPieceSamples, block.length()), piece);
      bytes.clear();
      WavCodec::appendSamples(piece, bytes);
      file.write(bytes);
    }
  }
  // Reached only when every piece was written, since an exception leaves the function earlier.
  file.commit();
}

}  // namespace

bool DocumentExporter::exportRichText(const AttributedText& text, const std::filesystem::path& destination) {
  try {
    DurableFile::writeAtomically(destination, RtfWriter::write(text));
    return true;
  } catch (const std::exception& error) {
    std::cout << "Failed to write RTF file: " << error.what() << std::endl;
    return false;
  }
}

bool DocumentExporter::exportMixedAudio(const std::vector<RecordingBlock>& blocks,
                                        const std::filesystem::path& destination) {
  try {
    writeMixedAudio(blocks, destination);
    return true;
  } catch (const std::exception& error) {
    std::cout << "Failed to export audio: " << error.what() << std::endl;
    return false;
  }
}

std::vector<float> DocumentExporter::mix(const std::vector<RecordingBlock>& blocks) {
  std::vector<float> samples;
  for (const RecordingBlock& block : blocks) block.appendMix(0, block.length(), samples);
  return samples;
}

}  // namespace quillvane::app
