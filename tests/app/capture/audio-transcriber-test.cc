/*
 * Drives AudioTranscriber with a fake engine, converters, microphone and main thread, and checks
 * what the streams are fed, what the document records and which lines appear. Tests build a
 * pipeline, push buffers into its queue, and either call processQueuedAudio themselves or let the
 * pipeline's own task empty the queue up to the stop. Engine events are raised by hand on a fake
 * stream and change the document when mainThread is run. The fakes belong to the fixture and are
 * shared with the pipeline, so expectations read the same logs that the pipeline's work filled.
 */
#include "app/capture/audio-transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/document/transcript-document.h"
#include "tests/app/capture/capture-fakes.h"

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;
using QuillvaneVoice::LineCompleted;
using QuillvaneVoice::LineStarted;
using QuillvaneVoice::LineTextChanged;
using test::filledBuffer;

// Handles the tests expect the engine to give the three streams. They start at 1 and follow the
// order of creation, so a pipeline that creates its streams in another order breaks these tests.
constexpr std::int32_t kSystemStream = 1;
constexpr std::int32_t kMicStream = 2;
constexpr std::int32_t kImportStream = 3;

// Taken from the real source, but the sample counts below rely on its rate being 24 kHz, where
// 2400 frames become 4800 at 48 kHz.
const PcmFormat kMicFormat = MicrophoneSource::outputFormat();
const PcmFormat kSystemFormat{SampleFormat::float32, 48000.0, 2, false};

class AudioTranscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the paths of different tests apart. A parameterised test has a slash
    // in its name, so its path is one level deeper.
    documentsPath_ = std::filesystem::path(::testing::TempDir()) /
                     ("capture-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }

  // Pass false to run each pass by hand with processQueuedAudio, which fixes what a pass finds in
  // the queue. Pass true where the pipeline's own task must do the work, as in the tests of
  // draining at the stop. The lambdas capture the fixture, so the pipeline must not outlive it.
  AudioTranscriber::Dependencies dependencies(bool runProcessingTask) {
    AudioTranscriber::Dependencies result;
    result.transcriberFactory = [this](const std::string&) {
      return std::make_unique<test::FakeSpeechTranscriber>(engine, streams);
    };
    result.converterFactory = converters;
    result.microphoneFactory = [this] {
      std::lock_guard lock(microphone->mutex);
      ++microphone->created;
      return std::make_unique<test::FakeMicrophone>(microphone);
    };
    result.mainThread = mainThread;
    // The member is read when the pipeline asks, not when the dependencies are built, so a test
    // can set it any time before that.
    result.selectedInputDevice = [this] { return selectedDevice; };
    result.documentsPath = documentsPath_;
    result.runProcessingTask = runProcessingTask;
    result.importChunkPause = 1ms;
    return result;
  }

  // An initialised pipeline with its document; transcribing when `start` is set.
  std::unique_ptr<AudioTranscriber> makePipeline(bool runProcessingTask, bool start = true) {
    auto pipeline = std::make_unique<AudioTranscriber>(dependencies(runProcessingTask));
    pipeline->initializeTranscriber("model");
    pipeline->setTranscriptDocument(document);
    if (start) pipeline->startTranscription();
    return pipeline;
  }

  // Turns a handle into a position, so handle 2 is streams[1]. at() throws if no such stream has
  // been made.
  test::FakeSpeechStream& stream(std::int32_t handle) { return *streams.at(handle - 1); }

  std::shared_ptr<test::EngineLog> engine = std::make_shared<test::EngineLog>();
  std::vector<test::FakeSpeechStream*> streams;
  std::shared_ptr<test::FakeConverterFactory> converters = std::make_shared<test::FakeConverterFactory>();
  std::shared_ptr<test::FakeMicrophoneState> microphone = std::make_shared<test::FakeMicrophoneState>();
  std::shared_ptr<test::ManualMainThread> mainThread = std::make_shared<test::ManualMainThread>();
  std::optional<std::uint32_t> selectedDevice;
  // The tests hold the document through this pointer; resetting it is how the last test makes the
  // document go away while the pipeline still runs.
  std::shared_ptr<TranscriptDocument> document = std::make_shared<TranscriptDocument>();
  std::filesystem::path documentsPath_;
};

// Buffers of the two sources alternate in the queue, yet one pass makes a single engine call per
// source. The system audio is already at 48 kHz, so 3 x 1024 frames give 3072 samples; the
// microphone's 2 x 2400 frames at 24 kHz double to 9600. System audio comes first although a
// microphone buffer was queued first.
TEST_F(AudioTranscriberTest, OnePassMergesEachSourceInQueueOrderAndFeedsSystemFirst) {
  auto pipeline = makePipeline(false);
  pipeline->enqueueAudio(filledBuffer(kMicFormat, 2400, 0.25f), CaptureOutputType::microphone);
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 1024, 0.1f), CaptureOutputType::audio);
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 1024, 0.2f), CaptureOutputType::audio);
  pipeline->enqueueAudio(filledBuffer(kMicFormat, 2400, 0.5f), CaptureOutputType::microphone);
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 1024, 0.3f), CaptureOutputType::audio);
  ASSERT_TRUE(pipeline->processQueuedAudio());
  // The first pass took everything, so a second one finds the queue empty and says so by returning
  // false.
  EXPECT_FALSE(pipeline->processQueuedAudio());

  const auto fed = engine->fed();
  ASSERT_EQ(fed.size(), 2u);
  EXPECT_EQ(fed[0].stream, kSystemStream);
  EXPECT_EQ(fed[0].samples.size(), 3072u);
  EXPECT_EQ(fed[1].stream, kMicStream);
  EXPECT_EQ(fed[1].samples.size(), 9600u);
  EXPECT_EQ(fed[0].sampleRate, 48000);
  // The merged buffers keep queue order within each source.
  ASSERT_EQ(converters->calls.size(), 2u);
  const auto& system = converters->calls[0].input;
  // Positions 0, 1024 and 2048 are where the three buffers begin in the merged input, and each
  // buffer has its own value, so a swap would show.
  EXPECT_THAT((std::vector<float>{system[0], system[1024], system[2048]}), ::testing::ElementsAre(0.1f, 0.2f, 0.3f));
  const auto& mic = converters->calls[1].input;
  EXPECT_THAT((std::vector<float>{mic[0], mic[2400]}), ::testing::ElementsAre(0.25f, 0.5f));
  // And the same samples are recorded into the document's block.
  const auto blocks = document->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].systemAudio.size(), 3072);
  EXPECT_EQ(blocks[0].micAudio.size(), 9600);
}

struct CapacityCase {
  const char* name;
  PcmFormat format;
  std::uint32_t frames;
  CaptureOutputType type;
  std::uint32_t expectedCapacity;
};

// GoogleTest uses this to show a failing case by its name instead of dumping the bytes of the
// struct.
void PrintTo(const CapacityCase& c, std::ostream* out) { *out << c.name; }

class OutputCapacity : public AudioTranscriberTest, public ::testing::WithParamInterface<CapacityCase> {};

// The expected value is frames x 48000 / input rate, rounded up. One frame at 44.1 kHz comes to
// about 1.09 and needs room for 2, while 441 frames come to exactly 480 and must not be pushed to
// 481 by floating-point error.
TEST_P(OutputCapacity, IsTheInputScaledTo48kRoundedUp) {
  auto pipeline = makePipeline(false);
  pipeline->enqueueAudio(filledBuffer(GetParam().format, GetParam().frames, 0.1f), GetParam().type);
  pipeline->processQueuedAudio();
  ASSERT_EQ(converters->calls.size(), 1u);
  EXPECT_EQ(converters->calls[0].outputCapacity, GetParam().expectedCapacity);
}

INSTANTIATE_TEST_SUITE_P(
    AudioTranscriber, OutputCapacity,
    ::testing::Values(
        CapacityCase{"Mic2400At24k", kMicFormat, 2400, CaptureOutputType::microphone, 4800},
        CapacityCase{"System1024At48k", kSystemFormat, 1024, CaptureOutputType::audio, 1024},
        CapacityCase{"System441At44k1", {SampleFormat::float32, 44100.0, 2, false}, 441, CaptureOutputType::audio, 480},
        CapacityCase{"System1At44k1", {SampleFormat::float32, 44100.0, 1, false}, 1, CaptureOutputType::audio, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The first buffer meets a factory that fails, so nothing is fed and no converter is counted as
// made. The next two buffers share one converter, and the 44.1 kHz buffer needs a second. Only
// those three buffers reach the engine, hence 3 calls for 4 buffers.
TEST_F(AudioTranscriberTest, ConverterIsReusedUntilTheFormatChangesAndRetriedAfterAFailure) {
  auto pipeline = makePipeline(false);
  converters->failMaking = true;
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 480, 0.1f), CaptureOutputType::audio);
  pipeline->processQueuedAudio();
  EXPECT_TRUE(engine->fed().empty());
  converters->failMaking = false;
  for (int i = 0; i < 2; ++i) {
    pipeline->enqueueAudio(filledBuffer(kSystemFormat, 480, 0.1f), CaptureOutputType::audio);
    pipeline->processQueuedAudio();
  }
  EXPECT_EQ(converters->made, 1);
  pipeline->enqueueAudio(filledBuffer({SampleFormat::float32, 44100.0, 2, false}, 441, 0.1f), CaptureOutputType::audio);
  pipeline->processQueuedAudio();
  EXPECT_EQ(converters->made, 2);
  EXPECT_EQ(engine->fed().size(), 3u);
}

struct EventCase {
  const char* name;
  std::int32_t stream;
  QuillvaneVoice::TranscriptEvent event;
  // The document's lines after the leading one: "source:text", or nothing changed.
  std::vector<std::string> expectedLines;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

// The times are seconds from the start of transcription. The timing test below depends on the
// values 2.0 and 1.5, so change them together with its expectations.
QuillvaneVoice::TranscriptLine engineLine(std::uint64_t id, std::string text) {
  QuillvaneVoice::TranscriptLine line;
  line.lineId = id;
  line.text = std::move(text);
  line.startTime = 2.0f;
  line.duration = 1.5f;
  return line;
}

class LineEvents : public AudioTranscriberTest, public ::testing::WithParamInterface<EventCase> {};

// An event must not touch the document on the thread that delivers it. The check between delivery
// and runPending sees two lines, the leading one and "old", even in the case that adds a third;
// the event's effect is compared after the main thread has run.
TEST_P(LineEvents, BecomeDocumentChangesOnTheMainThread) {
  auto pipeline = makePipeline(false);
  // Every case starts from line 7 on the same stream, with the text "old".
  stream(GetParam().stream).deliver(LineStarted{engineLine(7, "old"), GetParam().stream});
  mainThread->runPending();
  stream(GetParam().stream).deliver(GetParam().event);
  EXPECT_EQ(document->lines().size(), 2u) << "applied before the main thread ran";
  mainThread->runPending();
  std::vector<std::string> lines;
  // Starts at 1 to skip the line the document already has before any event.
  for (std::size_t i = 1; i < document->lines().size(); ++i) {
    const auto& line = document->lines()[i];
    lines.push_back(std::string(sourceName(line.source)) + ":" + line.text);
  }
  EXPECT_EQ(lines, GetParam().expectedLines);
}

// Id 7 matches the line each case begins with and changes it in place, while id 8 is new and adds
// a line. A completed line that is only whitespace leaves the old text standing instead of
// blanking it, yet a line that starts empty is still added.
INSTANTIATE_TEST_SUITE_P(AudioTranscriber, LineEvents,
                         ::testing::Values(EventCase{"CompletedGainsLineFeed",
                                                     kSystemStream,
                                                     LineCompleted{engineLine(7, "Hello"), kSystemStream},
                                                     {"systemAudio:Hello\n"}},
                                           EventCase{"WhitespaceOnlyChangesNothing",
                                                     kSystemStream,
                                                     LineCompleted{engineLine(7, "   \t"), kSystemStream},
                                                     {"systemAudio:old"}},
                                           EventCase{"TextChangedKeepsText",
                                                     kMicStream,
                                                     LineTextChanged{engineLine(7, "Hi there"), kMicStream},
                                                     {"microphone:Hi there"}},
                                           EventCase{"EmptyStartedLineIsAdded",
                                                     kMicStream,
                                                     LineStarted{engineLine(8, ""), kMicStream},
                                                     {"microphone:old", "microphone:"}},
                                           EventCase{"ImportedStreamCountsAsMicrophone",
                                                     kImportStream,
                                                     LineCompleted{engineLine(7, "Imported"), kImportStream},
                                                     {"microphone:Imported\n"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioTranscriberTest, StartedLineIsTimedFromTheTranscriptionStart) {
  // Read before the pipeline is made, so the real start is slightly later. The line should begin
  // 2.0 seconds after that start, and the 0.5 second margin covers the time spent setting up.
  const Timestamp before = currentTimestamp();
  auto pipeline = makePipeline(false);
  stream(kMicStream).deliver(LineStarted{engineLine(9, "x"), kMicStream});
  mainThread->runPending();
  ASSERT_EQ(document->lines().size(), 2u);
  EXPECT_NEAR(document->lines()[1].startTime, before + 2.0, 0.5);
  // The duration does not depend on the clock and 1.5 is exact as a float, so it can be compared
  // for equality.
  EXPECT_EQ(document->lines()[1].duration, 1.5);
}

// Two buffers of one source with the capture times a real source gives them.
struct PlacementCase {
  const char* name;
  CaptureOutputType source;
  std::optional<double> firstCapturedAt;  // seconds after the start; nothing: no capture time
  double pauseBeforeSecond;               // seconds between the first's end and the second
  // Seconds of zero samples that must come before the first buffer and, in the next field, between
  // the two. A value of 0 means that no zeros may appear there at all.
  double expectedLeadingSilence;
  double expectedSilenceBetween;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class CapturePlacement : public AudioTranscriberTest, public ::testing::WithParamInterface<PlacementCase> {};

// The two buffers hold 0.25 and 0.5, neither of them zero, so any silence the pipeline inserts
// stands out as a run of its own. Comparing the runs shows both where the silence was put and how
// long it is.
TEST_P(CapturePlacement, AudioGoesToTheTimeItWasCapturedInTheChannelAndTheStream) {
  const PlacementCase& c = GetParam();
  const bool isMicrophone = c.source == CaptureOutputType::microphone;
  const PcmFormat format = isMicrophone ? kMicFormat : kSystemFormat;
  auto pipeline = makePipeline(false, false);
  const auto beforeStart = CaptureClock::now();
  pipeline->startTranscription();
  const auto started = CaptureClock::now();
  // The pipeline's own start lies between the two readings of the clock.
  const double tolerance = std::chrono::duration<double>(started - beforeStart).count() + 0.001;
  const auto seconds = [](double value) {
    return std::chrono::duration_cast<CaptureClock::duration>(std::chrono::duration<double>(value));
  };
  // A tenth of the rate gives 2400 frames for the microphone and 4800 for system audio.
  const std::uint32_t frames = static_cast<std::uint32_t>(format.sampleRate / 10);  // 100 ms each
  PcmBuffer first = filledBuffer(format, frames, 0.25f);
  PcmBuffer second = filledBuffer(format, frames, 0.5f);
  // Capture times count from the reading before the start, so a slow start (a loaded
  // machine, a sanitizer) can make them only earlier than meant, never later than the
  // pipeline's start by more than the case says.
  if (c.firstCapturedAt) {
    first.setCaptureTime(beforeStart + seconds(*c.firstCapturedAt));
    // The second buffer begins where the first ends, 0.1 s after the first's start, plus the
    // pause. In PauseMidway that is 0.0 + 0.1 + 0.4 = 0.5 s, which leaves 0.4 s to fill with
    // silence.
    second.setCaptureTime(beforeStart + seconds(*c.firstCapturedAt + 0.1 + c.pauseBeforeSecond));
  }
  pipeline->enqueueAudio(first, c.source);
  pipeline->enqueueAudio(second, c.source);
  ASSERT_TRUE(pipeline->processQueuedAudio());

  // Runs of equal samples in what the source's stream got and in its document channel.
  auto runs = [](const std::vector<float>& samples) {
    std::vector<std::pair<float, double>> out;
    for (float sample : samples) {
      if (out.empty() || out.back().first != sample) out.emplace_back(sample, 0.0);
      // Each sample adds its share of a second at 48 kHz, so a run of 4800 samples measures 0.1 s.
      out.back().second += 1.0 / 48000;
    }
    return out;
  };
  const auto fed = engine->fed();
  ASSERT_EQ(fed.size(), 1u);
  const auto blocks = document->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  const AudioChannel& channel = isMicrophone ? blocks[0].micAudio : blocks[0].systemAudio;
  // The recording and the stream must match sample for sample, so the run checks below, made on
  // the stream's audio, hold for the document's channel as well.
  EXPECT_EQ(channel.toVector(), fed[0].samples);
  std::vector<std::pair<float, double>> expected;
  // Silence of zero length adds no entry, so the size check catches zeros that should not be
  // there. SlightlyLate relies on this: being 20 ms late must insert nothing, not a short run.
  if (c.expectedLeadingSilence > 0) expected.emplace_back(0.0f, c.expectedLeadingSilence);
  expected.emplace_back(0.25f, 0.1);
  if (c.expectedSilenceBetween > 0) expected.emplace_back(0.0f, c.expectedSilenceBetween);
  expected.emplace_back(0.5f, 0.1);
  const auto actual = runs(fed[0].samples);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].first, expected[i].first) << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, tolerance) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AudioTranscriber, CapturePlacement,
    ::testing::Values(PlacementCase{"MicrophoneStartingLate", CaptureOutputType::microphone, 1.2, 0.0, 1.2, 0.0},
                      PlacementCase{"SystemAudioStartingLate", CaptureOutputType::audio, 0.7, 0.0, 0.7, 0.0},
                      PlacementCase{"PauseMidway", CaptureOutputType::audio, 0.0, 0.4, 0.0, 0.4},
                      // Jitter under the tolerance moves nothing.
                      PlacementCase{"SlightlyLate", CaptureOutputType::microphone, 0.02, 0.0, 0.0, 0.0},
                      PlacementCase{"NoCaptureTimes", CaptureOutputType::microphone, std::nullopt, 0.0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// 600000 samples are 12.5 s at 48 kHz, which makes two chunks of 240000 and a last one of 120000.
// Transcription is never started here, so an import has to start and stop its own stream and leave
// the other two alone, as the call list shows.
TEST_F(AudioTranscriberTest, ImportedAudioIsFedInFiveSecondChunksWithSilenceOnTheMicrophoneChannel) {
  auto pipeline = makePipeline(false, false);
  pipeline->addImportedAudio(std::vector<float>(600000, 0.5f));
  pipeline->waitUntilImportFinished();
  std::vector<std::size_t> chunks;
  for (const auto& call : engine->fed()) {
    EXPECT_EQ(call.stream, kImportStream);
    EXPECT_EQ(call.sampleRate, 48000);
    chunks.push_back(call.samples.size());
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{240000, 240000, 120000}));
  EXPECT_EQ(engine->callList(), (std::vector<std::string>{"start#3", "stop#3"}));
  const auto blocks = document->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  const auto system = blocks[0].systemAudio.toVector();
  const auto mic = blocks[0].micAudio.toVector();
  ASSERT_EQ(system.size(), 600000u);
  ASSERT_EQ(mic.size(), 600000u);
  // The last sample lies in the short final chunk, so this also shows that the remainder was
  // recorded.
  EXPECT_EQ(system[599999], 0.5f);
  EXPECT_TRUE(std::all_of(mic.begin(), mic.end(), [](float s) { return s == 0.0f; }));
}

// The two mistakes are reported differently: starting without an initialised transcriber throws,
// while stopping without a start prints to stderr and returns. The empty call list shows that the
// early stop did not reach any stream.
TEST_F(AudioTranscriberTest, StopAndStartOutOfOrderAreRefusedWithTheirMessages) {
  AudioTranscriber uninitialised(dependencies(false));
  try {
    uninitialised.startTranscription();
    FAIL() << "no error";
  } catch (const AudioTranscriberError& error) {
    EXPECT_STREQ(error.what(), "Transcriber not initialized");
    EXPECT_EQ(error.code(), 1);
  }
  auto pipeline = makePipeline(false, false);
  ::testing::internal::CaptureStderr();
  pipeline->stopTranscription();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Transcription not started"));
  EXPECT_TRUE(engine->callList().empty());
}

// Buffers arrive about every millisecond but each conversion takes 5 ms, so a backlog is waiting
// when the stop comes. All 30 x 480 = 14400 samples must still reach the system stream, which
// holds only if the queue is emptied before the stream is stopped.
TEST_F(AudioTranscriberTest, StopDrainsTheQueueBeforeStoppingTheStreams) {
  auto pipeline = makePipeline(true);
  // A stream can still report lines while it is being stopped. The hook raises such events, which
  // have to be posted to the main thread even though the stop is under way.
  stream(kSystemStream).onStop = [&](test::FakeSpeechStream& s) {
    s.deliver(LineStarted{engineLine(5, ""), kSystemStream});
    s.deliver(LineCompleted{engineLine(5, "last"), kSystemStream});
  };
  // Slow conversions: buffers pile up in the queue while earlier ones are converted.
  converters->convertDelay = 5ms;
  for (int i = 0; i < 30; ++i) {
    pipeline->enqueueAudio(filledBuffer(kSystemFormat, 480, 0.1f), CaptureOutputType::audio);
    std::this_thread::sleep_for(1ms);
  }
  pipeline->stopTranscription();
  pipeline->waitUntilStopped();
  std::size_t system = 0;
  for (const auto& call : engine->fed()) system += call.stream == kSystemStream ? call.samples.size() : 0;
  EXPECT_EQ(system, 30u * 480u) << "audio queued before the stop was lost";
  EXPECT_EQ(microphone->stops, 1);
  EXPECT_FALSE(pipeline->isTranscribing());
  EXPECT_TRUE(pipeline->stopRequested());
  // The final events of the stop still reach the document.
  mainThread->runPending();
  EXPECT_EQ(document->lines().back().text, "last\n");
}

// Microphone audio reaches the engine by two routes here: one buffer is already in the queue, and
// two more are handed over by the fake when it is stopped. The pipeline therefore has to stop the
// microphone first and then empty its queue, or the last 3600 frames are missing.
TEST_F(AudioTranscriberTest, MicrophoneAudioCapturedUpToTheStopIsTranscribed) {
  auto pipeline = makePipeline(true);
  microphone->currentQueue()->push(filledBuffer(kMicFormat, 2400, 0.1f));
  {
    // The pipeline's own task is already running, so the state it shares with the microphone is
    // changed under the mutex.
    std::lock_guard lock(microphone->mutex);
    microphone->deliveredAtStop.push_back(filledBuffer(kMicFormat, 2400, 0.2f));
    microphone->deliveredAtStop.push_back(filledBuffer(kMicFormat, 1200, 0.3f));
  }
  pipeline->stopTranscription();
  pipeline->waitUntilStopped();
  std::size_t mic = 0;
  for (const auto& call : engine->fed()) mic += call.stream == kMicStream ? call.samples.size() : 0;
  // 6,000 samples at 24 kHz reach the engine's 48 kHz stream as 12,000.
  EXPECT_EQ(mic, 12000u) << "microphone audio captured before the stop was lost";
  EXPECT_EQ(microphone->stops, 1);
}

// Runs of equal samples: {value, count}.
std::vector<std::pair<float, std::size_t>> sampleRuns(const std::vector<float>& samples) {
  std::vector<std::pair<float, std::size_t>> runs;
  for (float sample : samples) {
    // A run ends as soon as the value differs, so 0.1, 0.1, 0.3 gives {0.1, 2} and {0.3, 1}. Equal
    // values on both sides of a seam merge into one run, which is why the tests give each buffer
    // its own value.
    if (runs.empty() || runs.back().first != sample) runs.emplace_back(sample, 0);
    ++runs.back().second;
  }
  return runs;
}

// A resampler keeps its last samples back until it learns that no more input follows; they
// belong to the recording all the same, and not to the next one.
TEST_F(AudioTranscriberTest, ConvertersGiveUpWhatTheyHeldBackAtAFormatChangeAndAtTheStop) {
  // Each converter now withholds its last 32 output samples, so a buffer worth 480 yields 448
  // until the converter is told to finish.
  converters->heldBack = 32;
  auto pipeline = makePipeline(false);
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 480, 0.1f), CaptureOutputType::audio);
  pipeline->enqueueAudio(filledBuffer(kMicFormat, 2400, 0.25f), CaptureOutputType::microphone);
  pipeline->processQueuedAudio();
  // The new format replaces the system converter. The 32 samples of 0.1 in the old one must come
  // out before the first 0.3, or the runs checked below would be short or out of order.
  pipeline->enqueueAudio(filledBuffer({SampleFormat::float32, 44100.0, 2, false}, 441, 0.3f), CaptureOutputType::audio);
  pipeline->processQueuedAudio();
  pipeline->stopTranscription();
  pipeline->waitUntilStopped();

  using Runs = std::vector<std::pair<float, std::size_t>>;
  // Joins the calls made to one stream, so the comparison does not depend on how the samples were
  // split between calls.
  auto fedTo = [&](std::int32_t handle) {
    std::vector<float> samples;
    for (const auto& call : engine->fed()) {
      if (call.stream == handle) samples.insert(samples.end(), call.samples.begin(), call.samples.end());
    }
    return samples;
  };
  // The fake streams drop audio fed after their stop, so these arrived while they ran.
  EXPECT_EQ(sampleRuns(fedTo(kSystemStream)), (Runs{{0.1f, 480}, {0.3f, 480}}));
  EXPECT_EQ(sampleRuns(fedTo(kMicStream)), (Runs{{0.25f, 4800}}));
  const auto blocks = document->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].systemAudio.toVector(), fedTo(kSystemStream));
  EXPECT_EQ(blocks[0].micAudio.toVector(), fedTo(kMicStream));

  // A second recording on the same pipeline must begin with empty converters. Its 240 frames
  // become 480 samples, of which 32 are held back, leaving one run of 448; anything left from the
  // first recording would appear as a run of 0.25 in front.
  pipeline->startTranscription();
  pipeline->enqueueAudio(filledBuffer(kMicFormat, 240, 0.5f), CaptureOutputType::microphone);
  pipeline->processQueuedAudio();
  const auto fed = engine->fed();
  ASSERT_FALSE(fed.empty());
  EXPECT_EQ(sampleRuns(fed.back().samples), (Runs{{0.5f, 480 - 32}})) << "the last recording's tail came first";
}

// The switch has to be set before the start. A created count of 0 shows that the factory was not
// even asked for a microphone, so the stop has none to stop. No document is set either, and
// transcription starts all the same.
TEST_F(AudioTranscriberTest, MicrophoneTurnedOffIsNeverOpened) {
  auto pipeline = std::make_unique<AudioTranscriber>(dependencies(false));
  pipeline->setMicrophoneEnabled(false);
  pipeline->initializeTranscriber("model");
  pipeline->startTranscription();
  EXPECT_TRUE(pipeline->isTranscribing());
  EXPECT_EQ(microphone->created, 0);
  pipeline->stopTranscription();
  pipeline->waitUntilStopped();
  EXPECT_EQ(microphone->stops, 0);
}

TEST_F(AudioTranscriberTest, MicrophoneStartsWithTheSelectedDevice) {
  // Chosen before makePipeline, because that call starts the microphone and the device is read
  // then.
  selectedDevice = 42;
  auto pipeline = makePipeline(false);
  ASSERT_EQ(microphone->startedWith.size(), 1u);
  EXPECT_EQ(microphone->startedWith[0], std::optional<std::uint32_t>(42));
}

// Losing the microphone must not end the transcription. The reason given to finish appears in the
// notice line, the 240 frames queued before it still arrive as 480 samples, and system audio
// queued afterwards is processed as usual.
TEST_F(AudioTranscriberTest, MicrophoneThatGoesAwayLeavesANoticeAndTheSystemAudioRunning) {
  auto pipeline = makePipeline(true);
  microphone->currentQueue()->push(filledBuffer(kMicFormat, 240, 0.1f));
  microphone->currentQueue()->finish("source \"usb-mic\" was removed");
  // The notice comes from the pipeline's own task at a moment the test does not control, so the
  // test waits for the post instead of running only what is already pending.
  ASSERT_TRUE(mainThread->runWhenPosted());
  ASSERT_EQ(document->lines().size(), 2u);
  EXPECT_EQ(document->lines()[1].text, "[Microphone capture ended: source \"usb-mic\" was removed]\n");
  EXPECT_EQ(document->lines()[1].source, Source::microphone);
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 480, 0.1f), CaptureOutputType::audio);
  pipeline->stopTranscription();
  pipeline->waitUntilStopped();
  std::size_t mic = 0, system = 0;
  for (const auto& call : engine->fed()) (call.stream == kMicStream ? mic : system) += call.samples.size();
  EXPECT_EQ(mic, 480u);
  EXPECT_EQ(system, 480u);
}

// The pipeline must not keep the document alive or depend on it. Once it is gone, a delivered
// event posts nothing, which is why runPending returns 0, but the audio is still converted and fed
// to the engine, hence the one call.
TEST_F(AudioTranscriberTest, DocumentGoneMeansNothingIsRecordedOrPosted) {
  auto pipeline = makePipeline(false);
  document.reset();
  pipeline->enqueueAudio(filledBuffer(kSystemFormat, 480, 0.1f), CaptureOutputType::audio);
  pipeline->processQueuedAudio();
  stream(kSystemStream).deliver(LineStarted{engineLine(1, "x"), kSystemStream});
  EXPECT_EQ(mainThread->runPending(), 0);
  EXPECT_EQ(engine->fed().size(), 1u);
}

}  // namespace
}  // namespace quillvane::app
