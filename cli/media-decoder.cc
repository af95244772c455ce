/*
 * Opens a path or a descriptor with FFmpeg, picks one audio track and turns its packets into mono
 * float samples at the requested rate. Both constructors end in open(), which probes the format
 * and builds the AudioTrackDecoder; read() then pulls packets until some samples come out or the
 * input ends. A descriptor is read through DescriptorInput's callbacks, which FFmpeg calls from
 * inside open() and read(). Stop requests reach FFmpeg by two ways, checkStop() and those
 * callbacks.
 */
#include "media-decoder.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "stop-signal.h"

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

// The deleters here get a copy of the pointer, and the FFmpeg functions that take its address set
// just that copy to null.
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
    // A track may state a channel count without a usable layout. The default layout for the count
    // is used then, such as stereo for 2, and one channel is assumed when the count is 0.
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
    // Owned before the result is checked, so that a throw on the next line frees it too.
    resampler_.reset(resampler);
    if (result < 0 || swr_init(resampler_.get()) < 0) throw MediaError("cannot convert its audio track");
  }

  // Sends one packet (null at the end) and appends what comes out to `out`. Corrupt
  // packets are counted and skipped, as players do.
  void decode(const AVPacket* packet, std::vector<float>& out) {
    if (avcodec_send_packet(codec_.get(), packet) < 0) {
      ++failures_;
      return;
    }
    // One packet may give no frame or several. EAGAIN means that the codec wants another packet,
    // and EOF that it has been drained after the null one.
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) {
        ++failures_;
        break;
      }
      convert(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples, out);
      av_frame_unref(frame_.get());
    }
    if (packet == nullptr) convert(nullptr, 0, out);  // what the resampler still holds
  }

  int failures() const { return failures_; }

 private:
  // Grows `out` by an upper bound, converts into the new space and cuts off the rest: with room
  // for 400 and 341 made, `out` ends 341 longer. Input is passed once, since the resampler keeps
  // what it cannot put out yet; with null input the loop repeats until nothing more comes.
  void convert(const uint8_t** input, int count, std::vector<float>& out) {
    for (;;) {
      const int room = swr_get_out_samples(resampler_.get(), count);
      if (room <= 0) return;
      const size_t before = out.size();
      out.resize(before + static_cast<size_t>(room));
      uint8_t* output = reinterpret_cast<uint8_t*>(out.data() + before);
      const int made = swr_convert(resampler_.get(), &output, room, input, count);
      out.resize(before + static_cast<size_t>(made > 0 ? made : 0));
      if (made < 0) ++failures_;
      if (input != nullptr || made <= 0) return;
    }
  }

  std::unique_ptr<AVCodecContext, CodecFreer> codec_;
  std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
  std::unique_ptr<AVFrame, FrameFreer> frame_{av_frame_alloc()};
  // Counts errors without ending the decoding; MediaDecoder::read() looks at it if the whole track
  // gave no samples.
  int failures_ = 0;
};

// FFmpeg polls this during blocking work and gives up when it returns nonzero.
int checkStop(void*) { return stopRequested() ? 1 : 0; }

// An open descriptor read through FFmpeg's I/O layer; reads wait for data or a stop.
struct DescriptorInput {
  int fd = -1;
  bool owned = false;
  // Decides whether FFmpeg gets the seek callback and whether duration() trusts the container.
  bool seekable = false;

  ~DescriptorInput() {
    if (owned && fd >= 0) ::close(fd);
  }

  static int read(void* opaque, uint8_t* buffer, int size) {
    const int fd = static_cast<DescriptorInput*>(opaque)->fd;
    for (;;) {
      if (stopRequested()) return AVERROR_EXIT;
      // The second descriptor wakes the wait when a stop is asked for; without one, only the input
      // is watched.
      pollfd waits[2] = {{fd, POLLIN, 0}, {stopWakeDescriptor(), POLLIN, 0}};
      if (::poll(waits, waits[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return AVERROR(errno);
      if (stopRequested()) return AVERROR_EXIT;
      // Nothing has arrived on the input: the wait was interrupted or woken by the other
      // descriptor.
      if (waits[0].revents == 0) continue;
      const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return AVERROR(errno);
      // FFmpeg expects its own end code here, not a count of 0.
      return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<DescriptorInput*>(opaque)->fd;
    // FFmpeg asks for the size through this special whence; only a regular file can answer.
    if (whence == AVSEEK_SIZE) {
      struct stat status {};
      return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    }
    // AVSEEK_FORCE is a flag of FFmpeg's that lseek() does not know, so it is masked out.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
};

struct IoCloser {
  void operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer it was given, so the current one is freed, and
    // separately, as freeing the context does not include it.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

}  // namespace

// Members are destroyed from last to first: the format before the I/O context, and that before the
// descriptor. This order counts when a MediaDecoder constructor throws, because the class's
// destructor does not run then.
struct MediaDecoder::State {
  std::unique_ptr<DescriptorInput> descriptor;  // before `io`, which reads through it
  std::unique_ptr<AVIOContext, IoCloser> io;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AudioTrackDecoder> decoder;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  int track = -1;
  bool finished = false;
  size_t produced = 0;
};

MediaDecoder::MediaDecoder(const std::string& path, int sampleRate) : state_(std::make_unique<State>()) {
  open(path, sampleRate);
}

MediaDecoder::MediaDecoder(int fd, bool owned, int sampleRate) : state_(std::make_unique<State>()) {
  auto input = std::make_unique<DescriptorInput>();
  input->fd = fd;
  input->owned = owned;
  // Asking for the current position moves nothing and fails on a pipe.
  input->seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  constexpr int kBufferSize = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) throw MediaError("out of memory");
  // The raw pointer stays valid when `input` is moved into the state below, because the object
  // itself does not move.
  AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, input.get(), &DescriptorInput::read, nullptr,
                                       input->seekable ? &DescriptorInput::seek : nullptr);
  if (io == nullptr) {
    // No IoCloser owns the buffer yet, so it is freed by hand.
    av_free(buffer);
    throw MediaError("out of memory");
  }
  state_->descriptor = std::move(input);
  state_->io.reset(io);
  open("", sampleRate);
}

MediaDecoder::~MediaDecoder() {
  // The format closes first: it may still read through the I/O context.
  if (state_) state_->format.reset();
}

void MediaDecoder::open(const std::string& url, int sampleRate) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) throw MediaError("out of memory");
  opened->interrupt_callback = {&checkStop, nullptr};
  if (state_->io) {
    opened->pb = state_->io.get();
    // What a pipe has sent so far is enough to know the format: waiting for seconds of it
    // would hold back the transcription of a live stream.
    opened->probesize = 32768;
    opened->max_analyze_duration = AV_TIME_BASE / 10;
  }
  // On failure the context is freed by avformat_open_input.
  if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) throw MediaError("not an audio or video file");
  state_->format.reset(opened);
  if (avformat_find_stream_info(opened, nullptr) < 0) throw MediaError("not an audio or video file");
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index == AVERROR_DECODER_NOT_FOUND) throw MediaError("its audio format is not supported");
  if (index < 0 || codec == nullptr) throw MediaError("has no audio track");
  state_->track = index;
  state_->decoder = std::make_unique<AudioTrackDecoder>(*opened->streams[index], *codec, sampleRate);
}

bool MediaDecoder::read(std::vector<float>& out) {
  State& s = *state_;
  const size_t before = out.size();
  // A packet may belong to another track or yield nothing yet, so reading goes on until `out` has
  // grown or the track is finished.
  while (!s.finished && out.size() == before) {
    const int read = av_read_frame(s.format.get(), s.packet.get());
    if (read >= 0) {
      if (s.packet->stream_index == s.track) s.decoder->decode(s.packet.get(), out);
      av_packet_unref(s.packet.get());
      continue;
    }
    // Damaged data at the end of a file ends it like the end of the file, and so does a
    // stop; anything else that stops the reading (an I/O error) fails it.
    if (read != AVERROR_EOF && read != AVERROR_INVALIDDATA && read != AVERROR_EXIT && !stopRequested()) {
      throw MediaError("read error: " + describe(read));
    }
    // The null packet brings out what the codec and the resampler still hold, so the last call may
    // return true with `finished` set; the next one returns false.
    s.decoder->decode(nullptr, out);
    s.finished = true;
  }
  s.produced += out.size() - before;
  // Damage is an error only if the whole track gave no sample; otherwise the readable part stands.
  if (s.finished && s.produced == 0 && s.decoder->failures() > 0) throw MediaError("its audio data is damaged");
  return out.size() > before;
}

std::optional<double> MediaDecoder::duration() const {
  const AVFormatContext* format = state_->format.get();
  const bool fromFile = !state_->descriptor || state_->descriptor->seekable;
  if (!fromFile || format->duration == AV_NOPTS_VALUE || format->duration <= 0) return std::nullopt;
  // FFmpeg counts in microseconds here: 90500000 becomes 90.5 seconds.
  return static_cast<double>(format->duration) / AV_TIME_BASE;
}

}  // namespace quillvane_cli
