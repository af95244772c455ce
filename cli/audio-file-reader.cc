#include "audio-file-reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "binding/wav-file.h"
#include "stop-signal.h"

namespace quillvane_cli {
namespace {

namespace fs = std::filesystem;
using QuillvaneVoice::WAVError;

// Throws for a path that cannot be read. A regular file is read by name (and may be read
// twice); anything else (a pipe, a device) is opened once here, and its descriptor
// returned, so that no byte of it is lost to probing.
int openSpecialFile(const std::string& path, bool& regular) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw AudioFileError("no such file");
    throw AudioFileError(std::string("cannot open the file: ") + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) throw AudioFileError("is a directory");
  regular = S_ISREG(status.st_mode);
  if (regular) {
    if (::access(path.c_str(), R_OK) != 0)
      throw AudioFileError(std::string("cannot open the file: ") + std::strerror(errno));
    if (status.st_size == 0) throw AudioFileError("the file is empty");
    return -1;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !stopRequested());
  if (fd < 0) throw AudioFileError(std::string("cannot open the file: ") + std::strerror(errno));
  return fd;
}

bool startsLikeWav(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  char header[12] = {};
  probe.read(header, sizeof header);
  return probe.gcount() == sizeof header && std::memcmp(header, "RIFF", 4) == 0 &&
         std::memcmp(header + 8, "WAVE", 4) == 0;
}

// Why the binding's reader refused a WAV file, for when FFmpeg cannot read it either.
std::string wavReason(const WAVError& error) {
  switch (error.kind()) {
    case WAVError::Kind::noDataChunk:
      return "truncated WAV file: its audio data is missing or runs past the end of the file";
    case WAVError::Kind::noFmtChunk:
      return "damaged WAV file: it has no usable format chunk";
    default:
      return "";
  }
}

}  // namespace

AudioInput::AudioInput(const std::string& path, int decodedRate) {
  try {
    if (path == "-") {
      media_ = std::make_unique<MediaDecoder>(STDIN_FILENO, false, decodedRate);
    } else {
      bool regular = false;
      const int fd = openSpecialFile(path, regular);
      if (!regular) {
        media_ = std::make_unique<MediaDecoder>(fd, true, decodedRate);
      } else if (!openWav(path, decodedRate)) {
        media_ = std::make_unique<MediaDecoder>(path, decodedRate);
      }
    }
  } catch (const MediaError& error) {
    throw AudioFileError(error.what());
  }
  if (media_) sampleRate_ = decodedRate;
}

AudioInput::~AudioInput() = default;

// True when the file is open: read by the binding's reader, or refused by it but readable
// by FFmpeg (a recording cut short, a header streamed with unknown sizes). False when it is
// for FFmpeg in the first place.
bool AudioInput::openWav(const std::string& path, int decodedRate) {
  if (!startsLikeWav(path)) return false;
  try {
    QuillvaneVoice::WAVData wav = QuillvaneVoice::loadWAVFile(path);
    if (wav.sampleRate <= 0) return false;
    wav_ = std::move(wav.audioData);
    sampleRate_ = wav.sampleRate;
    return true;
  } catch (const WAVError& error) {
    if (error.kind() == WAVError::Kind::fileNotFound) throw AudioFileError("no such file");
    const std::string reason = wavReason(error);
    if (reason.empty()) return false;
    try {
      media_ = std::make_unique<MediaDecoder>(path, decodedRate);
      return true;
    } catch (const MediaError&) {
      throw AudioFileError(reason);
    }
  } catch (const fs::filesystem_error& error) {
    throw AudioFileError("cannot read the file: " + error.code().message());
  }
}

std::optional<double> AudioInput::totalSeconds() const {
  if (media_) return media_->duration();
  return static_cast<double>(wav_.size()) / sampleRate_;
}

bool AudioInput::read(std::vector<float>& out) {
  if (media_) {
    try {
      return !stopRequested() && media_->read(out);
    } catch (const MediaError& error) {
      throw AudioFileError(error.what());
    }
  }
  if (stopRequested() || wavRead_ >= wav_.size()) return false;
  const size_t count = std::min(wav_.size() - wavRead_, static_cast<size_t>(sampleRate_));
  out.insert(out.end(), wav_.begin() + static_cast<std::ptrdiff_t>(wavRead_),
             wav_.begin() + static_cast<std::ptrdiff_t>(wavRead_ + count));
  wavRead_ += count;
  return true;
}

}  // namespace quillvane_cli
