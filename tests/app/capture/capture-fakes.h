// Fakes behind the capture pipeline's interfaces: an engine whose streams record what they
// are fed, a converter that records what it is asked, a microphone fed by the test and a
// main thread the test runs by hand.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/audio-converter.h"
#include "app/capture/main-thread-poster.h"
#include "app/capture/microphone-source.h"
#include "app/capture/speech-transcriber.h"

namespace quillvane::app::test {

// What every fake stream of one engine did, in order.
struct EngineLog {
  struct AddAudio {
    std::int32_t stream;
    std::vector<float> samples;
    std::int32_t sampleRate;
  };
  std::mutex mutex;
  std::vector<AddAudio> addAudioCalls;
  std::vector<std::string> calls;  // "start#2", "stop#2"

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<AddAudio> fed() {
    std::lock_guard lock(mutex);
    return addAudioCalls;
  }
  std::vector<std::string> callList() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class FakeSpeechStream : public SpeechStream {
 public:
  FakeSpeechStream(std::shared_ptr<EngineLog> log, std::int32_t handle) : log_(std::move(log)), handle_(handle) {}
  void start() override {
    active_ = true;
    log_->note("start#" + std::to_string(handle_));
  }
  void stop() override {
    active_ = false;
    log_->note("stop#" + std::to_string(handle_));
    if (onStop) onStop(*this);
  }
  bool isActive() const override { return active_; }
  void addAudio(std::span<const float> samples, std::int32_t sampleRate) override {
    if (!active_) return;
    std::lock_guard lock(log_->mutex);
    log_->addAudioCalls.push_back({handle_, std::vector<float>(samples.begin(), samples.end()), sampleRate});
  }
  std::int32_t handle() const override { return handle_; }
  void addEventHandler(EventHandler handler) override { handlers_.push_back(std::move(handler)); }
  void close() noexcept override { active_ = false; }

  void deliver(const QuillvaneVoice::TranscriptEvent& event) {
    for (auto& handler : handlers_) handler(event);
  }
  std::function<void(FakeSpeechStream&)> onStop;  // e.g. final events

 private:
  std::shared_ptr<EngineLog> log_;
  std::int32_t handle_;
  bool active_ = false;
  std::vector<EventHandler> handlers_;
};

// Streams get handles 1 (system audio), 2 (microphone), 3 (imported audio), in creation order.
class FakeSpeechTranscriber : public SpeechTranscriber {
 public:
  explicit FakeSpeechTranscriber(std::shared_ptr<EngineLog> log, std::vector<FakeSpeechStream*>& streams)
      : log_(std::move(log)), streams_(streams) {}
  std::unique_ptr<SpeechStream> createStream(double, std::uint32_t) override {
    auto stream = std::make_unique<FakeSpeechStream>(log_, static_cast<std::int32_t>(streams_.size() + 1));
    streams_.push_back(stream.get());
    return stream;
  }
  void close() noexcept override {}

 private:
  std::shared_ptr<EngineLog> log_;
  std::vector<FakeSpeechStream*>& streams_;
};

// Converts by holding each input sample for output/input rate frames (mono, first plane);
// records the input samples and the output capacity of every call. Like a resampler, it
// keeps the last `heldBack` output frames until the next call or drain().
class FakeConverterFactory : public AudioConverterFactory {
 public:
  struct Call {
    PcmFormat from;
    std::vector<float> input;  // the first plane, as float
    std::uint32_t outputCapacity;
  };
  std::unique_ptr<AudioConverter> make(const PcmFormat& from, const PcmFormat& to) override;
  std::vector<Call> calls;
  int made = 0;
  bool failMaking = false;
  std::chrono::milliseconds convertDelay{0};  // slow conversions
  std::uint32_t heldBack = 0;
  int drained = 0;
};

class FakeConverter : public AudioConverter {
 public:
  FakeConverter(FakeConverterFactory& factory, PcmFormat from, PcmFormat to)
      : factory_(factory), from_(from), to_(to) {}
  void convert(const PcmBuffer& input, PcmBuffer& output) override {
    if (factory_.convertDelay.count() > 0) std::this_thread::sleep_for(factory_.convertDelay);
    std::vector<float> samples(input.frameLength());
    for (std::uint32_t i = 0; i < input.frameLength(); ++i) {
      samples[i] = input.format().sampleFormat == SampleFormat::int16 ? input.int16ChannelData(0)[i] / 32768.0f
                                                                      : input.floatChannelData(0)[i];
    }
    factory_.calls.push_back({input.format(), samples, output.frameCapacity()});
    const double ratio = to_.sampleRate / from_.sampleRate;
    for (std::uint32_t i = 0; i < output.frameCapacity(); ++i) {
      const auto source = static_cast<std::size_t>(i / ratio);
      held_.push_back(source < samples.size() ? samples[source] : 0.0f);
    }
    const std::size_t out = held_.size() > factory_.heldBack ? held_.size() - factory_.heldBack : 0;
    std::copy_n(held_.begin(), out, output.floatChannelData(0));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(out));
    output.setFrameLength(static_cast<std::uint32_t>(out));
  }
  std::optional<PcmBuffer> drain() override {
    ++factory_.drained;
    if (held_.empty()) return std::nullopt;
    auto output = PcmBuffer::make(to_, static_cast<std::uint32_t>(held_.size()));
    std::copy(held_.begin(), held_.end(), output->floatChannelData(0));
    output->setFrameLength(static_cast<std::uint32_t>(held_.size()));
    held_.clear();
    return output;
  }

 private:
  FakeConverterFactory& factory_;
  PcmFormat from_;
  PcmFormat to_;
  std::vector<float> held_;
};

inline std::unique_ptr<AudioConverter> FakeConverterFactory::make(const PcmFormat& from, const PcmFormat& to) {
  if (failMaking) return nullptr;
  ++made;
  return std::make_unique<FakeConverter>(*this, from, to);
}

// A microphone whose buffers the test pushes into the returned queue.
struct FakeMicrophoneState {
  std::mutex mutex;
  int created = 0;
  std::vector<std::optional<std::uint32_t>> startedWith;
  int stops = 0;
  std::shared_ptr<PcmBufferQueue> queue;
  std::optional<std::string> failStart;
  // Delivered as the source stops, as a real device hands over what it captured last.
  std::vector<PcmBuffer> deliveredAtStop;

  std::shared_ptr<PcmBufferQueue> currentQueue() {
    std::lock_guard lock(mutex);
    return queue;
  }
};

class FakeMicrophone : public MicrophoneSource {
 public:
  explicit FakeMicrophone(std::shared_ptr<FakeMicrophoneState> state) : state_(std::move(state)) {}
  std::shared_ptr<PcmBufferQueue> start(std::optional<std::uint32_t> deviceId) override {
    std::lock_guard lock(state_->mutex);
    state_->startedWith.push_back(deviceId);
    if (state_->failStart) throw MicrophoneSourceError(*state_->failStart);
    state_->queue = std::make_shared<PcmBufferQueue>();
    return state_->queue;
  }
  void stop() override {
    std::lock_guard lock(state_->mutex);
    ++state_->stops;
    if (!state_->queue) return;
    for (auto& buffer : state_->deliveredAtStop) state_->queue->push(std::move(buffer));
    state_->deliveredAtStop.clear();
    state_->queue->finish();
  }

 private:
  std::shared_ptr<FakeMicrophoneState> state_;
};

// The main thread, run by the test.
class ManualMainThread : public MainThreadPoster {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs the tasks posted so far, in order; returns how many ran.
  int runPending() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }
  // Waits up to `timeout` for something to be posted and runs it; false when nothing came.
  bool runWhenPosted(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (runPending() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// A buffer of `frames` frames of one format, every sample of the first plane set to `value`.
inline PcmBuffer filledBuffer(const PcmFormat& format, std::uint32_t frames, float value) {
  PcmBuffer buffer = *PcmBuffer::make(format, frames);
  buffer.setFrameLength(frames);
  for (std::uint32_t plane = 0; plane < format.planeCount(); ++plane) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (format.sampleFormat == SampleFormat::int16) {
        buffer.int16ChannelData(plane)[i] = static_cast<std::int16_t>(value * 32768.0f);
      } else {
        buffer.floatChannelData(plane)[i] = value;
      }
    }
  }
  return buffer;
}

}  // namespace quillvane::app::test
