#ifndef QUILLVANE_WAV_WRITER_H
#define QUILLVANE_WAV_WRITER_H

#include <cstddef>
#include <cstdint>

namespace quillvane {

// Writes a mono 16-bit PCM WAV file (44-byte header), replacing any existing file.
// Samples are clamped to [-1, 1] and scaled by 32768 (NaN becomes -32768). Returns false,
// after printing "Failed to open WAV file: <reason>", when the file cannot be opened.
bool save_wav_data(const char* path, const float* samples, size_t count, uint32_t sample_rate);

// The 16-bit value save_wav_data writes for one sample.
int16_t float_to_pcm16(float sample);

}  // namespace quillvane

#endif  // QUILLVANE_WAV_WRITER_H
