#include "audio-file-reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "binding/wav-file.h"
#include "media-decoder.h"

namespace quillvane_cli {
namespace {

namespace fs = std::filesystem;
using QuillvaneVoice::WAVError;

// FFmpeg's output rate: the engine's own, so that it need not resample again.
constexpr int kDecodedRate = 16000;

// Throws for a file that cannot be read; otherwise tells whether it starts with a RIFF/WAVE
// header, so that other media never pass through the binding's reader, which reads the
// whole file before looking at it.
bool checkReadable(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) throw AudioFileError("no such file");
  if (fs::is_directory(status)) throw AudioFileError("is a directory");
  std::ifstream probe(path, std::ios::binary);
  if (!probe) throw AudioFileError("cannot open the file: " + std::generic_category().message(errno));
  if (probe.peek() == std::ifstream::traits_type::eof()) throw AudioFileError("the file is empty");
  char header[12] = {};
  probe.read(header, sizeof header);
  return probe.gcount() == sizeof header && std::memcmp(header, "RIFF", 4) == 0 &&
         std::memcmp(header + 8, "WAVE", 4) == 0;
}

// The file through the binding's reader, or nothing when it is for FFmpeg to read.
std::optional<DecodedAudio> readWAV(const std::string& path) {
  try {
    QuillvaneVoice::WAVData wav = QuillvaneVoice::loadWAVFile(path);
    if (wav.sampleRate <= 0)
      throw AudioFileError("damaged WAV file: its sample rate is " + std::to_string(wav.sampleRate));
    return DecodedAudio{std::move(wav.audioData), wav.sampleRate};
  } catch (const WAVError& error) {
    switch (error.kind()) {
      case WAVError::Kind::noDataChunk:
        throw AudioFileError("truncated WAV file: its audio data is missing or runs past the end of the file");
      case WAVError::Kind::noFmtChunk:
        throw AudioFileError("damaged WAV file: it has no usable format chunk");
      case WAVError::Kind::fileNotFound:
        throw AudioFileError("no such file");
      default:  // an encoding such as float or 8-bit samples
        return std::nullopt;
    }
  } catch (const fs::filesystem_error& error) {
    throw AudioFileError("cannot read the file: " + error.code().message());
  }
}

}  // namespace

DecodedAudio readAudioFile(const std::string& path) {
  std::optional<DecodedAudio> audio;
  if (checkReadable(path)) audio = readWAV(path);
  if (!audio) {
    try {
      audio = DecodedAudio{decodeMediaFile(path, kDecodedRate), kDecodedRate};
    } catch (const MediaError& error) {
      throw AudioFileError(error.what());
    }
  }
  if (audio->samples.empty()) throw AudioFileError("contains no audio");
  return std::move(*audio);
}

}  // namespace quillvane_cli
