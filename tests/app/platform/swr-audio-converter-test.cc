// The platform converter on a tone fed in 10 ms buffers, as the pipeline feeds it: with what
// it drains at the end, every input sample comes out.
#include "app/platform/swr-audio-converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace quillvane::app {
namespace {

struct ConversionCase {
  const char* name;
  PcmFormat from;
  PcmFormat to;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class SwrConversion : public ::testing::TestWithParam<ConversionCase> {};

// One 10 ms buffer of a 440 Hz tone at half scale, in every channel, from sample `at` on.
PcmBuffer toneBuffer(const PcmFormat& format, std::int64_t at) {
  const auto frames = static_cast<std::uint32_t>(format.sampleRate / 100);
  PcmBuffer buffer = *PcmBuffer::make(format, frames);
  buffer.setFrameLength(frames);
  const std::uint32_t stride = format.interleaved ? format.channelCount : 1;
  for (std::uint32_t plane = 0; plane < format.planeCount(); ++plane) {
    for (std::uint32_t i = 0; i < frames * stride; ++i) {
      const double t = static_cast<double>(at + i / stride) / format.sampleRate;
      const double value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * t);
      if (format.sampleFormat == SampleFormat::int16) {
        buffer.int16ChannelData(plane)[i] = static_cast<std::int16_t>(std::lround(value * 32767));
      } else {
        buffer.floatChannelData(plane)[i] = static_cast<float>(value);
      }
    }
  }
  return buffer;
}

// The first channel of a buffer, as floats.
void appendSamples(const PcmBuffer& buffer, std::vector<double>& out) {
  const std::uint32_t stride = buffer.format().interleaved ? buffer.format().channelCount : 1;
  for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
    out.push_back(buffer.format().sampleFormat == SampleFormat::int16 ? buffer.int16ChannelData(0)[i * stride] / 32767.0
                                                                      : buffer.floatChannelData(0)[i * stride]);
  }
}

double rms(std::span<const double> samples) {
  double sum = 0;
  for (double sample : samples) sum += sample * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST_P(SwrConversion, GivesOutEverySampleWithWhatItDrains) {
  const ConversionCase& c = GetParam();
  SwrAudioConverter converter(c.from, c.to);
  std::vector<double> output;
  std::int64_t fed = 0;
  for (int i = 0; i < 100; ++i) {  // one second
    const PcmBuffer input = toneBuffer(c.from, fed);
    fed += input.frameLength();
    const auto capacity =
        static_cast<std::uint32_t>(std::ceil(c.to.sampleRate * input.frameLength() / c.from.sampleRate));
    PcmBuffer converted = *PcmBuffer::make(c.to, capacity);
    converter.convert(input, converted);
    appendSamples(converted, output);
  }
  const std::size_t beforeDrain = output.size();
  if (auto held = converter.drain()) appendSamples(*held, output);
  EXPECT_FALSE(converter.drain().has_value()) << "drained twice";

  EXPECT_EQ(output.size(), static_cast<std::size_t>(c.to.sampleRate)) << beforeDrain << " before the drain";
  // The tone lasts to the end: the last 5 ms hold it at full level, not a fade or silence.
  const auto lastFiveMs = static_cast<std::size_t>(c.to.sampleRate / 200);
  EXPECT_NEAR(rms(std::span(output).last(lastFiveMs)), 0.5 / std::sqrt(2.0), 0.06);
}

INSTANTIATE_TEST_SUITE_P(
    SwrAudioConverter, SwrConversion,
    ::testing::Values(
        ConversionCase{"Microphone24kTo48k", {SampleFormat::int16, 24000.0, 1, false}, PcmFormat::documentFormat()},
        ConversionCase{"Stereo44k1To48kMono", {SampleFormat::float32, 44100.0, 2, false}, PcmFormat::documentFormat()},
        ConversionCase{"Stereo48kTo48kMono", {SampleFormat::float32, 48000.0, 2, false}, PcmFormat::documentFormat()},
        ConversionCase{
            "Rendered44k1To24k", {SampleFormat::int16, 44100.0, 1, true}, {SampleFormat::int16, 24000.0, 1, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillvane::app
