/*
 * Opens a media file, picks the audio stream FFmpeg rates best, and sets up a decoder and a
 * converter to mono float for it. Packets then go from the file through the decoder, and each
 * decoded frame through the converter onto the end of one sample vector. At the end of the file
 * the decoder is flushed first and the converter second, since the decoder's last frames still
 * have to pass through the converter. A failed or cancelled run returns a fresh result without the
 * samples decoded so far.
 */
#include "app/platform/ffmpeg-audio-decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <optional>

namespace quillvane::app {
namespace {

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// These deleters let unique_ptr own FFmpeg's objects. The free functions take the address of a
// pointer to null it, which here affects only the local copy.
struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

DecodedAudio failure(DecodedAudio::Failure kind, std::string description = {}) {
  DecodedAudio result;
  result.failure = kind;
  result.description = std::move(description);
  return result;
}

// Converts one decoded frame (or, with frame null, flushes the converter) onto `out`.
int convert(SwrContext* converter, const AVFrame* frame, std::vector<float>& out) {
  const int inputSamples = frame ? frame->nb_samples : 0;
  // This is an upper bound that includes samples the converter still holds from earlier calls. The
  // vector grows by that much and is cut back to what was written; on an error it returns to its
  // former size.
  const int room = swr_get_out_samples(converter, inputSamples);
  if (room < 0) return room;
  const std::size_t before = out.size();
  out.resize(before + static_cast<std::size_t>(room));
  auto* target = reinterpret_cast<std::uint8_t*>(out.data() + before);
  const int written = swr_convert(
      converter, &target, room, frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inputSamples);
  out.resize(before + static_cast<std::size_t>(std::max(written, 0)));
  return written;
}

}  // namespace

DecodedAudio FfmpegAudioDecoder::decode(const std::filesystem::path& file, const std::atomic<bool>& cancelled,
                                        const Progress& progress) {
  AVFormatContext* rawFormat = nullptr;
  if (avformat_open_input(&rawFormat, file.c_str(), nullptr, nullptr) < 0) {
    return failure(DecodedAudio::Failure::noAudioTrack);
  }
  // Ownership starts only after a successful open, because avformat_open_input frees the context
  // itself when it fails.
  std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return failure(DecodedAudio::Failure::noAudioTrack);
  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  // A file that has audio but no decoder for it is told apart from one without audio, so the
  // caller can report the right cause.
  if (streamIndex < 0) {
    return failure(streamIndex == AVERROR_DECODER_NOT_FOUND ? DecodedAudio::Failure::decoderUnavailable
                                                            : DecodedAudio::Failure::noAudioTrack);
  }
  const AVStream* stream = format->streams[streamIndex];
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return failure(DecodedAudio::Failure::decoderUnavailable);
  if (int code = avcodec_parameters_to_context(decoder.get(), stream->codecpar); code < 0) {
    return failure(DecodedAudio::Failure::readFailed, errorText(code));
  }
  if (int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0) {
    return failure(DecodedAudio::Failure::readFailed, errorText(code));
  }

  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout inputLayout{};
  // A stream that gives only a channel count gets FFmpeg's default layout for it, such as stereo
  // for 2; a count of 0 is treated as mono.
  if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder->ch_layout.nb_channels == 0) {
    av_channel_layout_default(&inputLayout, std::max(decoder->ch_layout.nb_channels, 1));
  } else {
    av_channel_layout_copy(&inputLayout, &decoder->ch_layout);
  }
  SwrContext* rawConverter = nullptr;
  const int setup = swr_alloc_set_opts2(&rawConverter, &mono, AV_SAMPLE_FMT_FLT, kSampleRate, &inputLayout,
                                        decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
  // The converter has its own copy of the layout by now, so this one can be released before the
  // result is checked.
  av_channel_layout_uninit(&inputLayout);
  std::unique_ptr<SwrContext, SwrFreer> converter(rawConverter);
  if (setup < 0 || !converter || swr_init(converter.get()) < 0) {
    return failure(DecodedAudio::Failure::converterUnavailable);
  }

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  DecodedAudio result;
  // The container's duration is in AV_TIME_BASE units, so 90000000 becomes 90 seconds. An unknown
  // duration becomes 0, which turns off progress reports until the final one.
  const double duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0.0;
  // Takes frames until the decoder has no more, and returns a value only on failure. EAGAIN means
  // it needs another packet, EOF that it has been fully flushed. Running this after each packet
  // makes room in the decoder for the next.
  auto drain = [&]() -> std::optional<DecodedAudio> {
    for (;;) {
      const int code = avcodec_receive_frame(decoder.get(), frame.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return std::nullopt;
      if (code < 0) return failure(DecodedAudio::Failure::decodeFailed, errorText(code));
      const int converted = convert(converter.get(), frame.get(), result.samples);
      av_frame_unref(frame.get());
      if (converted < 0) return failure(DecodedAudio::Failure::conversionFailed, errorText(converted));
    }
  };
  for (;;) {
    // Checked once per packet read, so a cancel takes effect after the packet in progress.
    if (cancelled.load()) return failure(DecodedAudio::Failure::cancelled);
    const int read = av_read_frame(format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return failure(DecodedAudio::Failure::decodeFailed, errorText(read));
    if (packet->stream_index == streamIndex) {
      if (progress && duration > 0 && packet->pts != AV_NOPTS_VALUE) {
        // Timestamps count in the stream's time base: a pts of 1440000 at 1/48000 is 30 seconds,
        // which in a 120 second file reports 0.25. The cap covers timestamps beyond the stated
        // duration.
        progress(std::min(1.0, packet->pts * av_q2d(stream->time_base) / duration));
      }
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) return failure(DecodedAudio::Failure::decodeFailed, errorText(sent));
      if (auto failed = drain()) return *failed;
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet tells the decoder that input has ended, so it gives out the frames it was
  // holding back.
  avcodec_send_packet(decoder.get(), nullptr);
  if (auto failed = drain()) return *failed;
  // Resampling keeps a short tail inside the converter, and without this call the end of the audio
  // would be missing.
  if (int flushed = convert(converter.get(), nullptr, result.samples); flushed < 0) {
    return failure(DecodedAudio::Failure::conversionFailed, errorText(flushed));
  }
  if (progress) progress(1.0);
  return result;
}

}  // namespace quillvane::app
