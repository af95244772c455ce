/*
 * Feeds the decoder small inputs made on the spot in a temporary directory: generated sine WAVs, a
 * text file and a path that does not exist. Results are judged by failure value, sample count,
 * last progress report and peak level, so no reference audio is needed. Where one cancel flag
 * serves several calls, it is set only after the calls that must run to their end.
 */
#include "app/platform/ffmpeg-audio-decoder.h"

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "app/shell/media-import.h"
#include "tests/app/desktop/temp-dir.h"

namespace quillvane::app {
namespace {

// A 16-bit PCM WAV file of `seconds` of a 440 Hz tone in every channel.
void writeToneWav(const std::filesystem::path& path, int rate, int channels, double seconds) {
  // At 44100 Hz, two channels and 1.5 s this gives 66150 frames and 264600 data bytes.
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  const std::uint32_t dataBytes = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  // Integers go out in the host's byte order, which matches WAV's little-endian fields on a
  // little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data
  // header, then the samples.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * i / rate));
    for (int c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(sample));
  }
}

TEST(FfmpegAudioDecoder, ConvertsAnyRateAndChannelCountTo48kHzMono) {
  quillvane_test::TempDir dir;
  const auto path = dir.path() / "tone.wav";
  writeToneWav(path, 44100, 2, 1.5);
  std::atomic<bool> cancelled{false};
  double lastProgress = 0.0;
  const DecodedAudio result = FfmpegAudioDecoder::decode(path, cancelled, [&](double p) { lastProgress = p; });
  ASSERT_EQ(result.failure, DecodedAudio::Failure::none);
  // 72000 samples are expected, and the margin of 48 is one millisecond of output.
  EXPECT_NEAR(static_cast<double>(result.samples.size()), 1.5 * 48000, 48.0);
  EXPECT_DOUBLE_EQ(lastProgress, 1.0);
  float peak = 0.0f;
  for (float s : result.samples) peak = std::max(peak, std::abs(s));
  // Both channels carry the tone (peak 16000 / 32768); a mono downmix keeps its level.
  EXPECT_GT(peak, 0.3f);
  // Adding the two channels without halving the sum would peak near 0.98 and fail here.
  EXPECT_LT(peak, 0.75f);
}

TEST(FfmpegAudioDecoder, TextFilesHaveNoAudioAndCancellingStops) {
  quillvane_test::TempDir dir;
  const auto text = dir.path() / "notes.txt";
  std::ofstream(text) << "Minutes of the meeting\n";
  std::atomic<bool> cancelled{false};
  const DecodedAudio noAudio = FfmpegAudioDecoder::decode(text, cancelled);
  EXPECT_EQ(noAudio.failure, DecodedAudio::Failure::noAudioTrack);
  EXPECT_EQ(MediaImport::alertText(noAudio, "notes.txt"), "No audio tracks found in file: notes.txt");
  EXPECT_EQ(FfmpegAudioDecoder::decode(dir.path() / "missing.mp3", cancelled).failure,
            DecodedAudio::Failure::noAudioTrack);

  const auto tone = dir.path() / "tone.wav";
  writeToneWav(tone, 48000, 1, 1.0);
  cancelled = true;
  EXPECT_EQ(FfmpegAudioDecoder::decode(tone, cancelled).failure, DecodedAudio::Failure::cancelled);
}

}  // namespace
}  // namespace quillvane::app
