/*
 * Wraps one libswresample context whose state carries over from call to call. The pieces of a
 * recording therefore go through the same object in order, with one empty call at the end for the
 * tail.
 */
#include "mono-resampler.h"

#include <algorithm>

#include "media-decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace quillvane_cli {

void MonoResampler::Freer::operator()(SwrContext* context) const { swr_free(&context); }

MonoResampler::MonoResampler(int fromRate, int toRate) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* opened = nullptr;
  const int result =
      swr_alloc_set_opts2(&opened, &mono, AV_SAMPLE_FMT_FLT, toRate, &mono, AV_SAMPLE_FMT_FLT, fromRate, 0, nullptr);
  // Owned before the check, so that a throw from here still frees the context.
  context_.reset(opened);
  if (result < 0 || swr_init(context_.get()) < 0) throw MediaError("cannot convert the audio's sample rate");
}

MonoResampler::~MonoResampler() = default;

void MonoResampler::convert(std::span<const float> samples, std::vector<float>& out) {
  // In pieces, since the converter counts samples in int; an empty piece drains it.
  constexpr size_t kPiece = size_t{1} << 20;
  size_t at = 0;
  // The body runs once even for empty input, which is what drains the converter. 2,500,000 samples
  // go in as 1,048,576, 1,048,576 and 402,848, with no drain after them.
  do {
    const size_t count = std::min(kPiece, samples.size() - at);
    const uint8_t* input = reinterpret_cast<const uint8_t*>(samples.data() + at);
    // An upper bound that includes samples held back earlier: `out` grows by this much, then is
    // cut to what was made.
    const int room = swr_get_out_samples(context_.get(), static_cast<int>(count));
    if (room < 0) throw MediaError("cannot convert the audio's sample rate");
    const size_t before = out.size();
    out.resize(before + static_cast<size_t>(room));
    uint8_t* output = reinterpret_cast<uint8_t*>(out.data() + before);
    const int made = swr_convert(context_.get(), &output, room, count > 0 ? &input : nullptr, static_cast<int>(count));
    if (made < 0) throw MediaError("cannot convert the audio's sample rate");
    out.resize(before + static_cast<size_t>(made));
    at += count;
  } while (at < samples.size());
}

}  // namespace quillvane_cli
