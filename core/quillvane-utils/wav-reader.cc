/*
 * Reads WAV bytes in two steps: read_layout walks the chunk headers to find the format and the
 * data, and decode_mono turns data bytes into mono floats. In between, the caller cuts out the
 * data range, because the declared size is passed on without being compared with the real length.
 * Numbers are assembled byte by byte, so host byte order and alignment do not matter.
 */
#include "core/quillvane-utils/wav-reader.h"

#include "core/quillvane-utils/wav-pcm16.h"

namespace quillvane::wav {
namespace {

// Going through unsigned char keeps bytes from 0x80 up from turning negative and filling the upper
// bits when values are combined. There is no bounds check; callers make sure the offset exists.
uint32_t byte_at(std::string_view b, uint64_t at) { return static_cast<unsigned char>(b[at]); }

uint16_t u16(std::string_view b, uint64_t at) {
  return static_cast<uint16_t>(byte_at(b, at) | byte_at(b, at + 1) << 8);
}

uint32_t u32(std::string_view b, uint64_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

float sample_at(std::string_view b, uint64_t at, int bits) {
  switch (bits) {
    case 16:
      return sample_from_pcm16(static_cast<int16_t>(u16(b, at)));
    case 24: {
      // Moved to the top of a 32-bit word so that the arithmetic shift sign-extends it.
      const int32_t value = static_cast<int32_t>((u16(b, at) | byte_at(b, at + 2) << 16) << 8) >> 8;
      // The bytes 00 00 80 give -8388608 here, which scales to -1.0.
      return static_cast<float>(value) * 0x1p-23f;
    }
    default:
      return static_cast<float>(static_cast<int32_t>(u32(b, at))) * 0x1p-31f;
  }
}

}  // namespace

Layout read_layout(std::string_view bytes) {
  Layout layout;
  const uint64_t size = bytes.size();
  if (size < 4 || bytes.substr(0, 4) != "RIFF") {
    layout.problem = LayoutProblem::kNotRiff;
    return layout;
  }
  if (size < 12 || bytes.substr(8, 4) != "WAVE") {
    layout.problem = LayoutProblem::kNotWave;
    return layout;
  }
  // Offsets are 64-bit, so adding a chunk size near 4 GiB cannot wrap back to an earlier position.
  for (uint64_t at = 12; at + 8 <= size;) {
    const std::string_view id = bytes.substr(at, 4);
    const uint64_t chunk_size = u32(bytes, at + 4);
    const uint64_t body = at + 8;
    if (id == "fmt ") {
      // The fields read below end at byte 16 of the body, hence the minimum.
      if (chunk_size < 16 || body + chunk_size > size) {
        layout.problem = LayoutProblem::kBadFormatChunk;
        return layout;
      }
      layout.format = Format{u16(bytes, body), u16(bytes, body + 2), u32(bytes, body + 4), u16(bytes, body + 14)};
    } else if (id == "data") {
      layout.data_offset = body;
      layout.data_size = chunk_size;
      return layout;
    }
    // A 5-byte chunk at offset 12 has its body at 20 and the next header at 26. Even an empty
    // chunk advances by its 8 header bytes, so the walk ends.
    at = body + chunk_size + (chunk_size & 1);
  }
  layout.problem = LayoutProblem::kNoDataChunk;
  return layout;
}

bool is_supported_pcm(const Format& format) {
  return format.audio_format == 1 && format.channels > 0 &&
         (format.bits_per_sample == 16 || format.bits_per_sample == 24 || format.bits_per_sample == 32);
}

std::vector<float> decode_mono(std::string_view data, const Format& format) {
  // This also rules out zero channels and sample sizes under a byte, which would make the frame
  // size below a zero divisor.
  if (!is_supported_pcm(format)) return {};
  const uint64_t bytes_per_sample = format.bits_per_sample / 8;
  const uint64_t bytes_per_frame = format.channels * bytes_per_sample;
  // Stereo 24-bit frames take 6 bytes, so 20 bytes give 3 frames and the last 2 bytes are dropped.
  const uint64_t frames = data.size() / bytes_per_frame;
  std::vector<float> samples(frames);
  for (uint64_t frame = 0; frame < frames; ++frame) {
    const uint64_t at = frame * bytes_per_frame;
    float sum = 0;
    for (uint64_t channel = 0; channel < format.channels; ++channel) {
      sum += sample_at(data, at + channel * bytes_per_sample, format.bits_per_sample);
    }
    samples[frame] = format.channels == 1 ? sum : sum / static_cast<float>(format.channels);
  }
  return samples;
}

}  // namespace quillvane::wav
