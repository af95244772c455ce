// The one conversion between float samples and 16-bit PCM, and the one mono 16-bit WAV
// header, shared by the engine, the binding and the document layer (standard library only).
//
// Scaling: a float sample x in [-1, 1] is the 16-bit value x * 32768, so that the 65536
// values -32768 ... 32767 read back as exactly -1 ... 32767/32768 and every value written
// from a file read earlier is written back unchanged (a ×32767 writer would shrink the audio
// by one step on every read-write cycle). Writing rounds to the nearest value, clamps to
// -32768 ... 32767 (1.0 becomes 32767) and turns NaN into silence.
#ifndef QUILLVANE_UTILS_WAV_PCM16_H
#define QUILLVANE_UTILS_WAV_PCM16_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillvane::wav {

// The header written by mono_pcm16_header: RIFF, a 16-byte "fmt " chunk, the "data" header.
constexpr size_t kHeaderSize = 44;
// The RIFF and data sizes are 32-bit fields: 36 + 2 × count must fit.
constexpr uint64_t kMaxMonoPcm16Samples = (0xFFFFFFFFull - 36) / 2;

int16_t pcm16_from_sample(float sample);

inline float sample_from_pcm16(int16_t value) { return static_cast<float>(value) * 0x1p-15f; }

// The 44-byte header of a mono 16-bit PCM file of `sample_count` samples. Returns an empty
// string when the count exceeds kMaxMonoPcm16Samples, so that no file with wrapped sizes is
// ever written.
std::string mono_pcm16_header(uint64_t sample_count, uint32_t sample_rate);

// Appends the samples as signed 16-bit little-endian values.
void append_pcm16(std::span<const float> samples, std::string& out);

}  // namespace quillvane::wav

#endif  // QUILLVANE_UTILS_WAV_PCM16_H
