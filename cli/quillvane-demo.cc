// quillvane-demo FILE.wav: feeds a 16-bit PCM WAV file through the engine in 100 ms
// blocks, as a live stream would arrive, and prints each speech line when it completes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "quillvane-c-api.h"

namespace {

struct Audio {
  std::vector<float> samples;  // mono
  int32_t sample_rate = 0;
};

// Little-endian whatever the host: 80 3E 00 00 gives 16000. The top byte is widened to unsigned
// before the shift, so a value of 0x80 or more does not land in the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads a 16-bit PCM WAV file, averaging channels to mono.
bool read_wav(const char* path, Audio& audio, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = "cannot open file", false;
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The 12-byte header is "RIFF", a size that is not looked at here, and "WAVE"; the length test
  // comes first so that the comparisons stay inside the buffer.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return error = "not a WAV file", false;
  }
  uint16_t channels = 0, bits = 0;
  // Walks the chunks, each a 4-byte name and a 4-byte size before its body. Names other than the
  // two handled here are stepped over.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(b.data() + at + 4);
    const size_t body = at + 8;
    // Subtracting from the file size, which the loop condition keeps at or above `body`, avoids a
    // sum that could overflow.
    if (size > b.size() - body) return error = "truncated WAV file", false;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      channels = le16(b.data() + body + 2);
      audio.sample_rate = static_cast<int32_t>(le32(b.data() + body + 4));
      bits = le16(b.data() + body + 14);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // `channels` is still 0 if no format chunk came before the data, so such a file is refused
      // here too, before the division below.
      if (bits != 16 || channels == 0) return error = "only 16-bit PCM WAV files are supported", false;
      // A frame is one sample for each channel, 4 bytes in stereo; bytes left over after the last
      // whole frame are dropped.
      const size_t frames = size / (2u * channels);
      audio.samples.resize(frames);
      for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (uint16_t c = 0; c < channels; ++c) {
          // Scales to -1.0 up to just under 1.0: -32768 gives -1.0 and 16384 gives 0.5.
          sum += static_cast<int16_t>(le16(b.data() + body + 2 * (f * channels + c))) / 32768.0f;
        }
        audio.samples[f] = sum / channels;
      }
      return true;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a body at 20 with
    // size 5 puts the next chunk at 26.
    at = body + size + (size & 1);
  }
  return error = "no audio data", false;
}

// Called with the whole transcript after each pass, so `printed` holds the ids already shown.
void print_completed(const transcript_t* transcript, std::set<uint64_t>& printed) {
  for (uint64_t i = 0; i < transcript->line_count; ++i) {
    const transcript_line_t& line = transcript->lines[i];
    // The order of the tests matters: an unfinished line must not enter the set, or it would be
    // skipped once complete. The insertion comes before the print, so the set's size is the line's
    // running number, from 1.
    if (!line.is_complete || !printed.insert(line.id).second) continue;
    std::printf("line %-3zu %7.2f s - %7.2f s  (%.2f s of speech)%s%s\n", printed.size(), line.start_time,
                line.start_time + line.duration, line.duration, line.text ? "  " : "", line.text ? line.text : "");
    std::fflush(stdout);
  }
}

}  // namespace

// Exits with 2 for wrong usage, 1 for an unreadable file or an engine failure, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
    return 2;
  }
  Audio audio;
  std::string error;
  if (!read_wav(argv[1], audio, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  std::printf("Quillvane engine %d: %s, %.1f s at %d Hz\n", quillvane_get_version(), argv[1],
              static_cast<double>(audio.samples.size()) / audio.sample_rate, audio.sample_rate);

  // Speech models arrive later; this demo shows segmentation into lines.
  const transcriber_option_t options[] = {{"skip_transcription", ""}, {"identify_speakers", "false"}};
  // The count passed after the options must match the array above. A negative result is a failure;
  // other values are the handle that the later calls take.
  const int32_t transcriber = quillvane_load_transcriber_from_files("", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options,
                                                                    2, QUILLVANE_HEADER_VERSION);
  if (transcriber < 0) return 1;
  const int32_t stream = quillvane_create_stream(transcriber, 0);
  if (stream < 0 || quillvane_start_stream(transcriber, stream) != QUILLVANE_ERROR_NONE) return 1;

  std::set<uint64_t> printed;
  transcript_t* transcript = nullptr;
  const size_t block = static_cast<size_t>(audio.sample_rate) / 10;
  for (size_t at = 0; at < audio.samples.size(); at += block) {
    // The last block may be short: 4000 samples at 16000 Hz go in as 1600, 1600 and 800.
    const size_t n = std::min(block, audio.samples.size() - at);
    if (quillvane_transcribe_add_audio_to_stream(transcriber, stream, audio.samples.data() + at, n, audio.sample_rate,
                                                 0) != QUILLVANE_ERROR_NONE ||
        quillvane_transcribe_stream(transcriber, stream, 0, &transcript) != QUILLVANE_ERROR_NONE) {
      return 1;
    }
    print_completed(transcript, printed);
  }
  quillvane_stop_stream(transcriber, stream);
  // One more pass after the stop picks up lines that were not complete during the loop.
  if (quillvane_transcribe_stream(transcriber, stream, 0, &transcript) != QUILLVANE_ERROR_NONE) return 1;
  print_completed(transcript, printed);
  std::printf("%zu speech lines\n", printed.size());
  quillvane_free_stream(transcriber, stream);
  quillvane_free_transcriber(transcriber);
  return 0;
}
