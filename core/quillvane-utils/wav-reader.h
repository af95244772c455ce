// The one WAV chunk walk and sample decoder, shared by the engine, the binding and the
// document layer (standard library only). Each caller keeps its own policy on top: which
// problems it reports how, and whether it trusts the data chunk's declared size.
#ifndef QUILLVANE_UTILS_WAV_READER_H
#define QUILLVANE_UTILS_WAV_READER_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillvane::wav {

struct Format {
  uint16_t audio_format = 0;  // 1: integer PCM
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
};

enum class LayoutProblem {
  kNone,
  kNotRiff,         // shorter than 4 bytes or no "RIFF"
  kNotWave,         // shorter than 12 bytes or no "WAVE"
  kBadFormatChunk,  // a "fmt " chunk shorter than 16 bytes or reaching beyond the end
  kNoDataChunk,     // the chunks end (or one reaches beyond the end) before a "data" chunk
};

struct Layout {
  LayoutProblem problem = LayoutProblem::kNone;
  std::optional<Format> format;  // the last complete "fmt " chunk before "data"
  uint64_t data_offset = 0;      // the first byte of the "data" chunk's body
  uint64_t data_size = 0;        // as its header declares it (may reach beyond the end)
};

// Walks the chunks (odd-sized ones are followed by a pad byte) up to the "data" chunk.
Layout read_layout(std::string_view bytes);

// Integer PCM of 16, 24 or 32 bits, `format.channels` interleaved channels, as mono floats
// in [-1, 1) (the channels' mean; 16-bit values are scaled as in wav-pcm16.h). A partial
// last frame is ignored. Returns nothing for any other format.
std::vector<float> decode_mono(std::string_view data, const Format& format);

bool is_supported_pcm(const Format& format);

}  // namespace quillvane::wav

#endif  // QUILLVANE_UTILS_WAV_READER_H
