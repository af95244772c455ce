/*
 * Loads a WAV file as mono samples with their rate. The whole file is read into memory, its chunk
 * layout is parsed and checked, and only then is the data decoded. Content problems throw
 * WAVError; a path that exists but cannot be read throws filesystem_error.
 */
#include "wav-file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "core/quillvane-utils/wav-reader.h"

namespace QuillvaneVoice {
namespace {

std::string readFile(const std::string& path) {
  std::error_code error;
  // With an error code, exists() returns false when the lookup itself fails, so that too is
  // reported as fileNotFound.
  if (!std::filesystem::exists(path, error)) throw WAVError::fileNotFound(path);
  if (std::filesystem::is_directory(path, error)) {
    throw std::filesystem::filesystem_error("Cannot read WAV file", path,
                                            std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("Cannot read WAV file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    throw std::filesystem::filesystem_error("Cannot read WAV file", path, std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

void checkFormat(const quillvane::wav::Format& format) {
  // The format is checked before the depth: format 3 with 32 bits is refused as a format, though
  // 32 is an accepted depth.
  if (format.audio_format != 1) throw WAVError::unsupportedFormat(format.audio_format);
  const int bits = format.bits_per_sample;
  if (bits != 16 && bits != 24 && bits != 32) throw WAVError::unsupportedBitDepth(bits);
}

}  // namespace

WAVData loadWAVFile(const std::string& path) {
  using quillvane::wav::LayoutProblem;
  const std::string bytes = readFile(path);
  const quillvane::wav::Layout layout = quillvane::wav::read_layout(bytes);
  if (layout.problem == LayoutProblem::kNotRiff) throw WAVError::invalidRIFF();
  if (layout.problem == LayoutProblem::kNotWave) throw WAVError::invalidWAVE();
  // The checks in the order the chunks are read: the format, then the data.
  if (layout.format) checkFormat(*layout.format);
  if (layout.problem == LayoutProblem::kBadFormatChunk) throw WAVError::noFmtChunk();
  if (layout.problem == LayoutProblem::kNoDataChunk) {
    // When both chunks are missing, the format chunk is the one reported.
    throw layout.format ? WAVError::noDataChunk() : WAVError::noFmtChunk();
  }
  if (!layout.format || layout.format->channels == 0) throw WAVError::noFmtChunk();
  // substr() would silently shorten data that runs past the end: offset 44 plus size 1000 in a
  // 900-byte file gives 1044 and is refused here.
  if (layout.data_offset + layout.data_size > bytes.size()) throw WAVError::noDataChunk();
  // This view points into bytes, which must live until decoding is done.
  const std::string_view data = std::string_view(bytes).substr(layout.data_offset, layout.data_size);
  return {quillvane::wav::decode_mono(data, *layout.format), static_cast<int>(layout.format->sample_rate)};
}

}  // namespace QuillvaneVoice
