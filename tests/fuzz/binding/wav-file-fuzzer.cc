// Fuzzes the binding's WAV reader through a file, as callers use it. Whatever it accepts
// must hold one mono sample per whole frame of the data chunk, each in [-1, 1], at the
// file's sample rate; everything else must be refused with a WAVError.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "binding/wav-file.h"
#include "core/quillvane-utils/wav-reader.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {
namespace {

const std::string& scratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quillvane-wav-fuzz-" + std::to_string(getpid()) + ".wav")).string();
  return path;
}

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

std::string wav(int channels, int bits, const std::string& data, const std::string& extra = {}) {
  const int block = channels * bits / 8;
  const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(16000, 4) + le(16000 * block, 4) +
                          le(block, 2) + le(bits, 2);
  const std::string body = "WAVE" + fmt + extra + "data" + le(data.size(), 4) + data;
  return "RIFF" + le(body.size(), 4) + body;
}

}  // namespace

std::vector<std::string> seeds() {
  return {wav(1, 16, std::string("\x00\x80\xff\x7f\x01\x00", 6)),
          wav(2, 24, std::string("\x00\x00\x80\xff\xff\x7f\x01\x02\x03\x04\x05\x06", 12), "LIST" + le(3, 4) + "abc\0"),
          wav(3, 32, std::string(12 * 2 + 5, '\x7f')), "RIFF\x04\0\0\0WAVE", wav(1, 8, "ab")};
}

void fuzzOne(std::string_view input) {
  {
    std::ofstream file(scratchPath(), std::ios::binary | std::ios::trunc);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  try {
    const QuillvaneVoice::WAVData data = QuillvaneVoice::loadWAVFile(scratchPath());
    const wav::Layout layout = wav::read_layout(input);
    check(layout.format.has_value(), "a file without a format chunk is accepted");
    check(data.sampleRate == static_cast<int>(layout.format->sample_rate), "the sample rate is not the file's");
    const uint64_t frame = uint64_t{layout.format->channels} * (layout.format->bits_per_sample / 8);
    check(data.audioData.size() == layout.data_size / frame, "the sample count is not one per whole frame");
    for (const float sample : data.audioData)
      check(std::isfinite(sample) && std::fabs(sample) <= 1.0f, "a sample is out of range");
  } catch (const QuillvaneVoice::WAVError&) {
    // A refused file is a correct outcome.
  }
}

}  // namespace quillvane::fuzz
