// Which calls may wait for which: a request held inside its transcription (by a gate in
// the segment hook) must not hold up calls on other streams, nor the same stream's start;
// a write of the raw-input dump (held in the dump's write hook) must not hold up the
// stream's other calls. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "core/raw-input-dump.h"
#include "core/transcriber.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using namespace std::chrono_literals;

TranscriberOptions every_hop_is_speech() {
  TranscriberOptions options;
  options.model_source = kModelSourceNone;
  options.identify_speakers = false;
  options.vad_threshold = 0.0f;
  return options;
}

// Opens once; until then every transcription that reaches the hook waits.
class Gate {
 public:
  void wait() {
    reached_.count_down();
    opened_.wait();
  }
  void await_reached() { reached_.wait(); }
  void open() { opened_.count_down(); }

 private:
  std::latch reached_{1};
  std::latch opened_{1};
};

// The same thread issues the two calls, so the test fails (rather than deadlocking) when
// they wait: the futures are checked while the gate is still closed.
TEST(TranscriberLocking, OtherCallsDoNotWaitForARequestInItsTranscription) {
  Transcriber transcriber(every_hop_is_speech());
  Gate gate;
  transcriber.set_segment_hook_for_testing([&](const VoiceActivitySegment&) { gate.wait(); });
  const int32_t a = transcriber.create_stream();
  const int32_t b = transcriber.create_stream();
  transcriber.start_stream(a);
  transcriber.start_stream(b);
  const std::vector<float> audio(16000, 0.1f);
  transcriber.add_audio_to_stream(a, audio.data(), audio.size(), 16000);

  std::future<void> request = std::async(std::launch::async, [&] {
    transcript_t* out = nullptr;
    transcriber.transcribe_stream(a, QUILLVANE_FLAG_FORCE_UPDATE, &out);
  });
  gate.await_reached();

  // A's start while its request transcribes, then audio for B behind it.
  std::future<void> restart = std::async(std::launch::async, [&] { transcriber.start_stream(a); });
  std::future<void> add = std::async(std::launch::async, [&] {
    restart.wait();
    transcriber.add_audio_to_stream(b, audio.data(), audio.size(), 48000);
    transcriber.add_audio_to_stream(a, audio.data(), audio.size(), 16000);
  });
  const bool finished_while_held = add.wait_for(10s) == std::future_status::ready;
  gate.open();
  request.get();
  restart.get();
  add.get();
  EXPECT_TRUE(finished_while_held) << "start, or audio on another stream, waited for a transcription";

  // The held request belonged to the run before the start: none of its lines may appear,
  // while the audio added after the start is the new run's.
  transcript_t* out = nullptr;
  transcriber.set_segment_hook_for_testing(nullptr);
  transcriber.transcribe_stream(a, 0, &out);
  ASSERT_EQ(out->line_count, 1u);
  EXPECT_TRUE(out->lines[0].is_new);
  EXPECT_EQ(out->lines[0].start_time, 0.0f);
  EXPECT_NEAR(out->lines[0].duration, 1.0f, 0.04f);
}

// One add_audio is held inside the dump's first file write. The same stream still takes
// audio (crossing the next write mark) and answers a request meanwhile, and the file
// written at stop holds every block in the order it was added.
TEST(TranscriberLocking, TheDumpFileIsWrittenUnderNoLockOfTheStream) {
  testing_files::TemporaryDirectory dir;
  TranscriberOptions options = every_hop_is_speech();
  options.save_input_wav_path = dir.path().string();
  Transcriber transcriber(options);
  const int32_t a = transcriber.create_stream();
  transcriber.start_stream(a);
  Gate gate;
  std::atomic<bool> first_write{true};
  RawInputDump::set_write_hook_for_testing([&](const std::string&) {
    if (first_write.exchange(false)) gate.wait();
  });
  const float levels[] = {0.25f, -0.25f, 0.5f};
  std::vector<std::vector<float>> blocks;
  for (float level : levels) blocks.emplace_back(16000, level);

  testing::internal::CaptureStderr();
  std::future<void> held = std::async(
      std::launch::async, [&] { transcriber.add_audio_to_stream(a, blocks[0].data(), blocks[0].size(), 16000); });
  gate.await_reached();
  std::future<void> others = std::async(std::launch::async, [&] {
    transcriber.add_audio_to_stream(a, blocks[1].data(), blocks[1].size(), 16000);
    transcript_t* out = nullptr;
    transcriber.transcribe_stream(a, QUILLVANE_FLAG_FORCE_UPDATE, &out);
    transcriber.add_audio_to_stream(a, blocks[2].data(), blocks[2].size(), 16000);
  });
  const bool finished_while_held = others.wait_for(10s) == std::future_status::ready;
  gate.open();
  held.get();
  others.get();
  transcriber.stop_stream(a);
  RawInputDump::set_write_hook_for_testing(nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(finished_while_held) << "the stream's calls waited for the dump's file write";

  const auto bytes = testing_files::read_bytes(dir.path() / TranscriberStream::dump_file_name(a));
  ASSERT_EQ(bytes.size(), 44u + 2 * 48000);
  for (size_t block = 0; block < 3; ++block) {
    const auto expected = static_cast<int16_t>(levels[block] * 32768.0f);
    EXPECT_EQ(testing_files::i16_at(bytes, 44 + 2 * 16000 * block), expected) << "block " << block;
    EXPECT_EQ(testing_files::i16_at(bytes, 44 + 2 * (16000 * block + 15999)), expected) << "block " << block;
  }
}

}  // namespace
}  // namespace quillvane
