// Soak test of the live pipeline: a long synthetic meeting (espeak-ng sentences on the
// microphone and the system audio) fed through the application's capture pipeline with the
// real engine and the default model, faster than real time, into a document whose echo
// cancellation is off (so that it keeps every line of double talk). Not part of the suite:
//
//   pipeline-soak [--minutes N] [--model DIR]     (default: 120 minutes of meeting)
//
// It fails (status 1) when a sentence is lost, doubled or a line appears where nobody spoke
// (see soak-line-check.h), when audio is lost on the way into the document, when a line is
// left unfinished, or when memory grows by more than the audio held; a watchdog ends it
// with status 3 when the pipeline makes no progress for two minutes (a deadlock or hang).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/meeting-script.h"
#include "fixtures/pipeline-run.h"
#include "fixtures/process-memory.h"
#include "fixtures/scratch-directory.h"
#include "tests/app/capture/soak-line-check.h"

namespace {

using quillvane::fixtures::heap_bytes;
using quillvane::fixtures::MeetingScript;
using quillvane::fixtures::resident_bytes;

constexpr double kMegabyte = 1e6;
constexpr double kSampleInterval = 60.0;  // audio seconds between memory samples
// The document keeps both channels at 48 kHz as 32-bit floats.
constexpr double kDocumentBytesPerSecond = 2.0 * MeetingScript::kSampleRate * 4.0;
// The engine keeps the 16 kHz audio of every line of a stream, from the segmenter's
// half-second look-behind to the end of its half-second window.
constexpr double kLineAudioBytesPerSecond = 16000.0 * 4.0;
constexpr double kLinePadding = 1.0;
// Allowed on top of the audio held: the allocator's slack and the room of the document's
// last chunks, and a fixed margin for caches that fill once.
constexpr double kSlackFactor = 1.3;
constexpr double kFixedSlack = 32 * kMegabyte;

// Audio the pipeline holds once `seconds` of the meeting are in: the document's recording
// and the engine's copy of the speech its lines carry.
double audio_held_bytes(const MeetingScript& script, double seconds) {
  double line_seconds = 0.0;
  for (const auto& sentence : script.sentences()) {
    if (sentence.end <= seconds) line_seconds += sentence.end - sentence.onset + kLinePadding;
  }
  return seconds * kDocumentBytesPerSecond + line_seconds * kLineAudioBytesPerSecond;
}

struct MemorySample {
  double audio_seconds;
  double resident;
  double held;
};

void print_list(const char* title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  std::printf("%s (%zu):\n", title, items.size());
  for (std::size_t i = 0; i < items.size() && i < 20; ++i) std::printf("  %s\n", items[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 120;
  std::string model = QUILLVANE_DEFAULT_MODEL_DIR;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
      model = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--minutes N] [--model DIR]\n", argv[0]);
      return 2;
    }
  }
  if (!(minutes >= 2)) {
    std::fprintf(stderr, "pipeline-soak: --minutes must be at least 2\n");
    return 2;
  }

  try {
    quillvane::fixtures::ScratchDirectory scratch;
    const MeetingScript script(minutes * 60.0, scratch.path());
    std::printf("pipeline-soak: %.1f minutes of meeting, %zu sentences, model %s\n", script.duration_seconds() / 60,
                script.sentences().size(), model.c_str());
    std::fflush(stdout);

    std::mutex samples_lock;
    std::vector<MemorySample> samples;
    quillvane::fixtures::PipelineRunOptions options;
    options.model_path = model;
    options.pace = 0.0;  // as fast as the pipeline takes the audio
    // The talkers sometimes speak at once; with echo cancellation on, the document would
    // drop such microphone lines as echo by design, and they could not be told from lost ones.
    options.echo_cancellation = false;
    options.stall_limit_seconds = 120;
    options.checkpoint_seconds = kSampleInterval;
    options.on_checkpoint = [&](double audio_seconds) {
      const MemorySample sample{audio_seconds, resident_bytes(), audio_held_bytes(script, audio_seconds)};
      std::lock_guard lock(samples_lock);
      samples.push_back(sample);
      std::printf("  %6.1f min of meeting: resident %7.1f MB, audio held %7.1f MB\n", audio_seconds / 60,
                  sample.resident / kMegabyte, sample.held / kMegabyte);
      std::fflush(stdout);
    };
    auto run = quillvane::fixtures::run_pipeline(script, options);
    // What the document itself holds: the heap it gives back when it goes.
    const double heap_with_document = heap_bytes();
    run.document.reset();
    const double recorded_bytes = 4.0 * static_cast<double>(run.recorded_system + run.recorded_microphone);
    std::printf("pipeline-soak: the document held %.1f MB of heap for %.1f MB of recorded audio\n",
                (heap_with_document - heap_bytes()) / kMegabyte, recorded_bytes / kMegabyte);

    std::vector<std::string> failures;
    const auto lines = quillvane::soak::check_lines(script, run.lines);
    std::printf("pipeline-soak: %.1f s of meeting in %.1f s (%.3f of real time)\n", run.audio_seconds, run.wall_seconds,
                run.wall_seconds / run.audio_seconds);
    std::printf("pipeline-soak: %zu sentences, %zu completed lines, %zu sentences cut into several lines\n",
                lines.sentences, lines.lines, lines.split);
    print_list("lost sentences", lines.lost);
    print_list("doubled lines", lines.doubled);
    print_list("lines where nobody spoke", lines.unexplained);
    if (!lines.passed()) failures.push_back("lines do not match the sentences");
    if (run.unfinished_lines > 0) failures.push_back(std::to_string(run.unfinished_lines) + " lines left unfinished");

    // Every sample fed reaches the document, the microphone's at twice its 24 kHz count: the
    // stop drains the queue and what the converters held back.
    std::printf("pipeline-soak: recorded %lld system and %lld microphone samples of %lld and %lld fed (48 kHz)\n",
                static_cast<long long>(run.recorded_system), static_cast<long long>(run.recorded_microphone),
                static_cast<long long>(run.fed_system), static_cast<long long>(2 * run.fed_microphone));
    if (run.recorded_system != run.fed_system) failures.push_back("system audio lost on the way to the document");
    // And the engine was given exactly what was recorded: nothing dropped, nothing twice.
    if (run.taken != run.recorded_system + run.recorded_microphone) {
      failures.push_back("the engine was given " + std::to_string(run.taken) + " samples, not the " +
                         std::to_string(run.recorded_system + run.recorded_microphone) + " recorded");
    }
    if (run.recorded_microphone != 2 * run.fed_microphone) {
      failures.push_back("microphone audio lost on the way to the document");
    }

    // Memory: growth from the first sample on, against the growth of the audio held.
    if (samples.size() >= 2) {
      const MemorySample& first = samples.front();
      double worst = 0.0;
      for (const MemorySample& sample : samples) {
        const double allowed = kSlackFactor * (sample.held - first.held) + kFixedSlack;
        worst = std::max(worst, (sample.resident - first.resident) / allowed);
      }
      const MemorySample& last = samples.back();
      const double hours = (last.audio_seconds - first.audio_seconds) / 3600.0;
      std::printf(
          "pipeline-soak: resident growth %.1f MB per hour of meeting, audio held %.1f MB per hour; "
          "largest share of the allowance used %.2f\n",
          (last.resident - first.resident) / kMegabyte / hours, (last.held - first.held) / kMegabyte / hours, worst);
      if (worst > 1.0) failures.push_back("memory grew by more than the audio held");
    }

    if (failures.empty()) {
      std::printf("pipeline-soak: PASSED\n");
      return 0;
    }
    for (const auto& failure : failures) std::printf("pipeline-soak: FAILED: %s\n", failure.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::printf("pipeline-soak: FAILED: %s\n", error.what());
    return 1;
  }
}
