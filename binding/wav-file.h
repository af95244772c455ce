// A small WAV reader: integer PCM files of 16, 24 or 32 bits, any channel count, read into
// mono 32-bit float samples (channels averaged) for Transcriber::transcribeWithoutStreaming
// or Stream::addAudio.
#ifndef QUILLVANE_VOICE_WAV_FILE_H
#define QUILLVANE_VOICE_WAV_FILE_H

#include <string>
#include <vector>

#include "wav-error.h"

namespace QuillvaneVoice {

struct WAVData {
  std::vector<float> audioData;  // mono, in [-1, 1)
  int sampleRate = 0;            // samples per second, from the file
};

// Reads the whole file. Throws WAVError (tested in the order of the reading steps) or,
// when the file exists but cannot be read, std::filesystem::filesystem_error.
WAVData loadWAVFile(const std::string& path);

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_WAV_FILE_H
