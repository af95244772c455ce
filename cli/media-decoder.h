// Decodes the first audio track of any file FFmpeg can read (audio or video) into mono
// 32-bit float samples at a chosen rate.
#ifndef QUILLVANE_CLI_MEDIA_DECODER_H
#define QUILLVANE_CLI_MEDIA_DECODER_H

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillvane_cli {

// Why a file could not be decoded, as a short phrase ("has no audio track").
class MediaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MediaError. FFmpeg's own log output is silenced.
std::vector<float> decodeMediaFile(const std::string& path, int sampleRate);

// Mono float samples converted from one rate to another. Throws MediaError.
std::vector<float> resampleMono(std::span<const float> samples, int fromRate, int toRate);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_MEDIA_DECODER_H
