#include "media-decoder.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace quillvane_cli {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerFreer {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string describe(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Decodes packets of one audio stream and converts every frame to mono float.
class AudioTrackDecoder {
 public:
  AudioTrackDecoder(const AVStream& stream, const AVCodec& codec, int sampleRate) {
    codec_.reset(avcodec_alloc_context3(&codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream.codecpar) < 0 ||
        avcodec_open2(codec_.get(), &codec, nullptr) < 0) {
      throw MediaError("cannot decode its audio track");
    }
    AVChannelLayout input{};
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&codec_->ch_layout) == 0) {
      av_channel_layout_default(&input, codec_->ch_layout.nb_channels > 0 ? codec_->ch_layout.nb_channels : 1);
    } else {
      av_channel_layout_copy(&input, &codec_->ch_layout);
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* resampler = nullptr;
    const int result = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &input, codec_->sample_fmt,
                                           codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    resampler_.reset(resampler);
    if (result < 0 || swr_init(resampler_.get()) < 0) throw MediaError("cannot convert its audio track");
  }

  // Sends one packet (null at the end) and converts what comes out. Corrupt packets are
  // counted and skipped, as players do.
  void decode(const AVPacket* packet) {
    if (avcodec_send_packet(codec_.get(), packet) < 0) {
      ++failures_;
      return;
    }
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) {
        ++failures_;
        break;
      }
      convert(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
      av_frame_unref(frame_.get());
    }
    if (packet == nullptr) convert(nullptr, 0);  // what the resampler still holds
  }

  std::vector<float> takeSamples() { return std::move(samples_); }
  int failures() const { return failures_; }

 private:
  void convert(const uint8_t** input, int count) {
    for (;;) {
      const int room = swr_get_out_samples(resampler_.get(), count);
      if (room <= 0) return;
      const size_t before = samples_.size();
      samples_.resize(before + static_cast<size_t>(room));
      uint8_t* output = reinterpret_cast<uint8_t*>(samples_.data() + before);
      const int made = swr_convert(resampler_.get(), &output, room, input, count);
      samples_.resize(before + static_cast<size_t>(made > 0 ? made : 0));
      if (made < 0) ++failures_;
      if (input != nullptr || made <= 0) return;
    }
  }

  std::unique_ptr<AVCodecContext, CodecFreer> codec_;
  std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
  std::unique_ptr<AVFrame, FrameFreer> frame_{av_frame_alloc()};
  std::vector<float> samples_;
  int failures_ = 0;
};

}  // namespace

std::vector<float> decodeMediaFile(const std::string& path, int sampleRate) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
    throw MediaError("not an audio or video file");
  }
  std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) throw MediaError("not an audio or video file");
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index == AVERROR_DECODER_NOT_FOUND) throw MediaError("its audio format is not supported");
  if (index < 0 || codec == nullptr) throw MediaError("has no audio track");

  AudioTrackDecoder decoder(*format->streams[index], *codec, sampleRate);
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  int read = 0;
  while ((read = av_read_frame(format.get(), packet.get())) >= 0) {
    if (packet->stream_index == index) decoder.decode(packet.get());
    av_packet_unref(packet.get());
  }
  // Damaged data at the end of a file ends it like the end of the file; anything else that
  // stops the reading (an I/O error) fails it.
  if (read != AVERROR_EOF && read != AVERROR_INVALIDDATA) throw MediaError("read error: " + describe(read));
  decoder.decode(nullptr);
  std::vector<float> samples = decoder.takeSamples();
  if (samples.empty() && decoder.failures() > 0) throw MediaError("its audio data is damaged");
  return samples;
}

std::vector<float> resampleMono(std::span<const float> samples, int fromRate, int toRate) {
  if (fromRate == toRate) return {samples.begin(), samples.end()};
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* opened = nullptr;
  const int result =
      swr_alloc_set_opts2(&opened, &mono, AV_SAMPLE_FMT_FLT, toRate, &mono, AV_SAMPLE_FMT_FLT, fromRate, 0, nullptr);
  std::unique_ptr<SwrContext, ResamplerFreer> resampler(opened);
  if (result < 0 || swr_init(resampler.get()) < 0) throw MediaError("cannot convert the audio's sample rate");
  std::vector<float> out;
  out.reserve(static_cast<size_t>(static_cast<double>(samples.size()) * toRate / fromRate) + 64);
  // In pieces, since the converter counts samples in int; an empty piece drains it.
  constexpr size_t kPiece = size_t{1} << 20;
  size_t at = 0;
  for (;;) {
    const size_t count = std::min(kPiece, samples.size() - at);
    const uint8_t* input = reinterpret_cast<const uint8_t*>(samples.data() + at);
    const int room = swr_get_out_samples(resampler.get(), static_cast<int>(count));
    if (room < 0) throw MediaError("cannot convert the audio's sample rate");
    const size_t before = out.size();
    out.resize(before + static_cast<size_t>(room));
    uint8_t* output = reinterpret_cast<uint8_t*>(out.data() + before);
    const int made = swr_convert(resampler.get(), &output, room, count > 0 ? &input : nullptr, static_cast<int>(count));
    if (made < 0) throw MediaError("cannot convert the audio's sample rate");
    out.resize(before + static_cast<size_t>(made));
    if (count == 0) return out;
    at += count;
  }
}

}  // namespace quillvane_cli
