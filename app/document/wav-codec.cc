/*
 * Writes and reads the document's WAV audio through the shared wav functions, turning their
 * failures into DocumentError. Encoding puts the header first and the converted samples after it;
 * both steps can also be called separately. Decoding finds where the sample data starts and
 * converts everything from there on.
 */
#include "app/document/wav-codec.h"

#include "app/document/document-error.h"
#include "core/quillvane-utils/wav-pcm16.h"
#include "core/quillvane-utils/wav-reader.h"

namespace quillvane::app {
namespace {

// Being noreturn, it lets the failing cases in decode end without a break.
[[noreturn]] void corrupt(const std::string& why) {
  throw DocumentError(DocumentError::Code::fileReadCorruptFile, "Not a readable WAV file: " + why);
}

}  // namespace

std::string WavCodec::encodeHeader(std::uint64_t sampleCount, int sampleRate) {
  std::string header = wav::mono_pcm16_header(sampleCount, static_cast<std::uint32_t>(sampleRate));
  // An empty header is how the shared function reports a sample count that does not fit.
  if (header.empty()) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "Audio of " + std::to_string(sampleCount) +
                                                                   " samples is too long for a WAV file (at most " +
                                                                   std::to_string(kMaxSampleCount) + " samples)");
  }
  return header;
}

std::int16_t WavCodec::quantize(float sample) { return wav::pcm16_from_sample(sample); }

void WavCodec::appendSamples(std::span<const float> samples, std::string& out) { wav::append_pcm16(samples, out); }

std::string WavCodec::encode(std::span<const float> samples, int sampleRate) {
  // The header comes first in the file, and building it first also means a count that is too large
  // throws before samples are converted.
  std::string bytes = encodeHeader(samples.size(), sampleRate);
  appendSamples(samples, bytes);
  return bytes;
}

std::vector<float> WavCodec::decode(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) corrupt("shorter than a WAV header");
  const wav::Layout layout = wav::read_layout(bytes);
  // Of the listed outcomes, kNone alone reaches the conversion below; the others throw.
  switch (layout.problem) {
    case wav::LayoutProblem::kNone:
      break;
    case wav::LayoutProblem::kNotRiff:
    case wav::LayoutProblem::kNotWave:
      corrupt("no RIFF/WAVE signature");
    case wav::LayoutProblem::kBadFormatChunk:
      corrupt("damaged format chunk");
    case wav::LayoutProblem::kNoDataChunk:
      corrupt("no data chunk");
  }
  // The package's files are always mono 16-bit, and a file whose header was not brought up
  // to date holds its samples to the end of the bytes: the declared sizes are not used.
  return wav::decode_mono(bytes.substr(layout.data_offset), wav::Format{1, 1, kSampleRate, 16});
}

}  // namespace quillvane::app
