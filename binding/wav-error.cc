/*
 * Builds WAVError values through one factory per kind, each filling in only the detail its kind
 * carries. The message is composed once, at construction, so what() only returns stored text.
 */
#include "wav-error.h"

#include <utility>

namespace QuillvaneVoice {
namespace {

// The path is used only for fileNotFound and the value only for the two unsupported kinds; for
// example, unsupportedBitDepth with 8 names 8 bits.
std::string describe(WAVError::Kind kind, const std::string& path, int value) {
  switch (kind) {
    case WAVError::Kind::fileNotFound:
      return "WAV file not found: " + path;
    case WAVError::Kind::unsupportedFormat:
      return "Unsupported WAV audio format " + std::to_string(value) + " (only integer PCM is read)";
    case WAVError::Kind::unsupportedBitDepth:
      return "Unsupported WAV bit depth " + std::to_string(value) + " (16, 24 or 32 bits are read)";
    case WAVError::Kind::invalidRIFF:
      return "Not a RIFF file";
    case WAVError::Kind::invalidWAVE:
      return "Not a WAVE file";
    case WAVError::Kind::noFmtChunk:
      return "The WAV file has no usable format chunk";
    case WAVError::Kind::noDataChunk:
      return "The WAV file has no data chunk, or its data runs past the end of the file";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Invalid WAV file";
}

}  // namespace

// The message is made from path_, not from the moved-from parameter, which relies on path_ being
// declared before description_.
WAVError::WAVError(Kind kind, std::string path, int value)
    : kind_(kind), path_(std::move(path)), value_(value), description_(describe(kind, path_, value)) {}

// Details a kind does not use are always "" and 0, so operator== finds two errors of such a kind
// equal.
WAVError WAVError::fileNotFound(std::string path) { return {Kind::fileNotFound, std::move(path), 0}; }
WAVError WAVError::unsupportedFormat(int format) { return {Kind::unsupportedFormat, "", format}; }
WAVError WAVError::unsupportedBitDepth(int bits) { return {Kind::unsupportedBitDepth, "", bits}; }
WAVError WAVError::invalidRIFF() { return {Kind::invalidRIFF, "", 0}; }
WAVError WAVError::invalidWAVE() { return {Kind::invalidWAVE, "", 0}; }
WAVError WAVError::noFmtChunk() { return {Kind::noFmtChunk, "", 0}; }
WAVError WAVError::noDataChunk() { return {Kind::noDataChunk, "", 0}; }

}  // namespace QuillvaneVoice
