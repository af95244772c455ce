/*
 * Converts PCM audio between two fixed formats with libswresample. The constructor sets up the
 * context with its own channel mix, convert() pushes one buffer through, and drain() fetches what
 * is left at the end. The context carries samples and filter state from call to call, so the
 * buffers of one stream must go through one converter in order. Failures surface as
 * AudioConversionError, which the factory turns into a null converter.
 */
#include "app/platform/swr-audio-converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <string>
#include <vector>

namespace quillvane::app {
namespace {

AVSampleFormat sampleFormatOf(const PcmFormat& format) {
  // With one channel the planar and packed layouts are the same bytes, so mono is described as
  // packed whatever its interleaved flag says.
  const bool planar = !format.interleaved && format.channelCount > 1;
  switch (format.sampleFormat) {
    case SampleFormat::int16:
      return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case SampleFormat::int32:
      return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case SampleFormat::float32:
      return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case SampleFormat::float64:
      return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
  }
  return AV_SAMPLE_FMT_NONE;
}

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Every output channel is the average of the input channels when the counts differ; equal
// counts pass straight through.
std::vector<double> mixMatrix(int inputs, int outputs) {
  std::vector<double> matrix(static_cast<std::size_t>(inputs) * outputs, 0.0);
  for (int out = 0; out < outputs; ++out) {
    for (int in = 0; in < inputs; ++in) {
      // One row per output, one weight per input. For two inputs and one output the row is 0.5,
      // 0.5, so samples 0.8 and 0.2 give 0.5. For one input and two outputs each weight is 1.0,
      // which copies the input to both. The weights of a row add up to 1, so mixing cannot exceed
      // the loudest input.
      matrix[static_cast<std::size_t>(out) * inputs + in] = inputs == outputs ? (in == out ? 1.0 : 0.0) : 1.0 / inputs;
    }
  }
  return matrix;
}

}  // namespace

SwrAudioConverter::SwrAudioConverter(const PcmFormat& from, const PcmFormat& to) : from_(from), to_(to) {
  if (!from.isValid() || !to.isValid()) throw AudioConversionError("Invalid audio format");
  AVChannelLayout inLayout{};
  AVChannelLayout outLayout{};
  av_channel_layout_default(&inLayout, static_cast<int>(from.channelCount));
  av_channel_layout_default(&outLayout, static_cast<int>(to.channelCount));
  int result = swr_alloc_set_opts2(&context_, &outLayout, sampleFormatOf(to), static_cast<int>(to.sampleRate),
                                   &inLayout, sampleFormatOf(from), static_cast<int>(from.sampleRate), 0, nullptr);
  // The context holds its own copies of the layouts, so these can go whether or not the allocation
  // succeeded.
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (result >= 0) {
    const auto matrix = mixMatrix(static_cast<int>(from.channelCount), static_cast<int>(to.channelCount));
    // This must come between allocation and swr_init, which would otherwise build libswresample's
    // default mix. The last argument is the row stride, equal to the input count used in
    // mixMatrix().
    result = swr_set_matrix(context_, matrix.data(), static_cast<int>(from.channelCount));
  }
  if (result >= 0) result = swr_init(context_);
  if (result < 0) {
    // The destructor does not run when a constructor throws, so the context is freed here. The
    // error text depends on the code alone, not on the context.
    swr_free(&context_);
    throw AudioConversionError("Could not set up audio conversion: " + errorText(result));
  }
}

SwrAudioConverter::~SwrAudioConverter() { swr_free(&context_); }

void SwrAudioConverter::convert(const PcmBuffer& input, PcmBuffer& output) {
  // The plane arrays below are sized from from_ and to_, and the library assumes their sample
  // types. A buffer of another format would make it read or write out of bounds.
  if (!(input.format() == from_) || !(output.format() == to_)) {
    throw AudioConversionError("Buffer format differs from the converter's");
  }
  std::vector<const std::uint8_t*> in(from_.planeCount());
  for (std::uint32_t plane = 0; plane < from_.planeCount(); ++plane) {
    in[plane] = reinterpret_cast<const std::uint8_t*>(input.planeBytes(plane));
  }
  std::vector<std::uint8_t*> out(to_.planeCount());
  for (std::uint32_t plane = 0; plane < to_.planeCount(); ++plane) {
    out[plane] = reinterpret_cast<std::uint8_t*>(output.planeBytes(plane));
  }
  // Input beyond the output's room stays in the converter for the next call.
  const int converted = swr_convert(context_, out.data(), static_cast<int>(output.frameCapacity()), in.data(),
                                    static_cast<int>(input.frameLength()));
  if (converted < 0) throw AudioConversionError(errorText(converted));
  // The count is per channel and can be lower than the rate ratio suggests, even zero, while the
  // filter fills. From 48 kHz to 16 kHz, 480 frames settle at about 160, with fewer at first.
  output.setFrameLength(static_cast<std::uint32_t>(converted));
}

std::optional<PcmBuffer> SwrAudioConverter::drain() {
  // Without more input, the resampler pads its filter and gives out the samples it held.
  const int held = swr_get_out_samples(context_, 0);
  // This is an upper bound that only sizes the buffer; the true length is what swr_convert
  // returns.
  if (held < 0) throw AudioConversionError(errorText(held));
  auto output = PcmBuffer::make(to_, static_cast<std::uint32_t>(held));
  if (!output) return std::nullopt;
  std::vector<std::uint8_t*> out(to_.planeCount());
  for (std::uint32_t plane = 0; plane < to_.planeCount(); ++plane) {
    out[plane] = reinterpret_cast<std::uint8_t*>(output->planeBytes(plane));
  }
  // A null input with a count of 0 is libswresample's signal to flush.
  const int converted = swr_convert(context_, out.data(), held, nullptr, 0);
  if (converted < 0) throw AudioConversionError(errorText(converted));
  if (converted == 0) return std::nullopt;
  output->setFrameLength(static_cast<std::uint32_t>(converted));
  return output;
}

// Just AudioConversionError becomes null; other exceptions, such as a failed allocation, reach the
// caller.
std::unique_ptr<AudioConverter> SwrAudioConverterFactory::make(const PcmFormat& from, const PcmFormat& to) {
  try {
    return std::make_unique<SwrAudioConverter>(from, to);
  } catch (const AudioConversionError&) {
    return nullptr;
  }
}

}  // namespace quillvane::app
