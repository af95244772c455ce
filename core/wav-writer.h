// Mono 16-bit PCM WAV files: the 44-byte header and the appended samples, used to write a
// whole file at once or to grow one by appending samples and patching the header sizes.
// Samples are converted by the shared wav::pcm16_from_sample.
#ifndef QUILLVANE_WAV_WRITER_H
#define QUILLVANE_WAV_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane {

constexpr size_t kWavHeaderSize = 44;

// Writes a mono 16-bit PCM WAV file (44-byte header), replacing any existing file.
// Samples are converted with wav::pcm16_from_sample (x32768, rounded, clamped, NaN as
// silence). Returns false,
// after printing "Failed to open WAV file: <reason>", when the file cannot be opened.
bool save_wav_data(const char* path, const float* samples, size_t count, uint32_t sample_rate);

// The header of a mono 16-bit file of `sample_count` samples. Its sizes are 32-bit fields,
// computed in 32-bit arithmetic as the format has them.
std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t sample_rate, uint64_t sample_count);

// Appends the little-endian 16-bit form of each sample (wav::pcm16_from_sample) to `out`.
void append_pcm16(const float* samples, size_t count, std::vector<uint8_t>& out);

}  // namespace quillvane

#endif  // QUILLVANE_WAV_WRITER_H
