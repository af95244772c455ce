// Two live streams (microphone and system audio) of a synthetic espeak-ng meeting through
// the application's capture pipeline (CaptureEngine, AudioTranscriber, the engine behind the
// client binding, libswresample, a transcript document) with the default model, on two
// cores (the process pins itself to the first two CPUs it may use). Prints, each as
// "name value unit ±spread" over repeats:
//   pipeline_latency_p50_s  from the end of a spoken sentence to its line being completed in
//   pipeline_latency_p95_s  the document; buffers fed at real-time pace (10 ms per source)
//   pipeline_rtf            wall-clock seconds per second of meeting, fed as fast as the
//                           streams take the audio (both streams: the meeting's duration)
//   engine_mb_per_hour      heap growth of the pipeline without a document (so the engine,
//                           the binding and the queues) while it takes in the meeting, from
//                           20 s on, per hour of meeting: measured over two minutes and
//                           scaled to an hour, as it grows linearly with the lines it keeps
// Memory is the heap in use (mallinfo2), 1 MB = 10^6 bytes. The document's own memory per
// hour is document-bench's (document_mb_per_hour), measured on a whole hour.
// QUILLVANE_BENCH_LONG=1 makes the runs about four times longer.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/document/transcript-document.h"
#include "bench/repeated-figure.h"
#include "fixtures/meeting-script.h"
#include "fixtures/pipeline-run.h"
#include "fixtures/process-memory.h"
#include "fixtures/scratch-directory.h"

namespace {

using quillvane::fixtures::heap_bytes;
using quillvane::fixtures::MeetingScript;
using quillvane::fixtures::PipelineRunOptions;
using quillvane::fixtures::run_pipeline;

// Keeps the process on the first two CPUs of its current set; false when it has fewer.
bool pin_to_two_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  int chosen = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++chosen;
    }
  }
  return chosen == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
}

// For every sentence, the seconds from its end to the completion of the line that holds
// its end (the line of its talker overlapping the sentence that ends last); sentences
// without such a line are counted in `missing`.
std::vector<double> sentence_latencies(const MeetingScript& script,
                                       const std::vector<quillvane::fixtures::CompletedLine>& lines,
                                       std::size_t* missing) {
  std::vector<double> latencies;
  for (const auto& sentence : script.sentences()) {
    const quillvane::fixtures::CompletedLine* last = nullptr;
    for (const auto& line : lines) {
      if (line.talker != sentence.talker || line.end <= sentence.onset || line.start >= sentence.end) continue;
      if (last == nullptr || line.end > last->end) last = &line;
    }
    if (last == nullptr) {
      ++*missing;
      continue;
    }
    latencies.push_back(last->completed_at - sentence.end);
  }
  return latencies;
}

}  // namespace

int main() {
  const bool long_run =
      std::getenv("QUILLVANE_BENCH_LONG") != nullptr && std::string(std::getenv("QUILLVANE_BENCH_LONG")) == "1";
  if (!pin_to_two_cores()) std::fprintf(stderr, "pipeline-bench: warning: could not pin to two cores\n");
  const double latency_seconds = long_run ? 240 : 60;
  const double throughput_seconds = long_run ? 480 : 120;
  constexpr int kRepeats = 3;
  constexpr double kMemoryWarmUp = 20.0;

  try {
    quillvane::fixtures::ScratchDirectory scratch;
    const MeetingScript latency_script(latency_seconds, scratch.path());
    const MeetingScript throughput_script(throughput_seconds, scratch.path());
    PipelineRunOptions options;
    options.model_path = QUILLVANE_DEFAULT_MODEL_DIR;
    options.stall_limit_seconds = 120;

    std::vector<double> p50, p95;
    for (int r = 0; r < kRepeats; ++r) {
      options.pace = 1.0;
      const auto run = run_pipeline(latency_script, options);
      std::size_t missing = 0;
      const auto latencies = sentence_latencies(latency_script, run.lines, &missing);
      std::fprintf(stderr, "pipeline-bench: latency run %d: %zu sentences, %zu lines, %zu without a line\n", r + 1,
                   latency_script.sentences().size(), run.lines.size(), missing);
      p50.push_back(quillvane::bench::quantile(latencies, 0.5));
      p95.push_back(quillvane::bench::quantile(latencies, 0.95));
    }
    quillvane::bench::print_repeated("pipeline_latency_p50_s", p50, "s");
    quillvane::bench::print_repeated("pipeline_latency_p95_s", p95, "s");

    // Throughput runs alternate: with a document (the pipeline's speed), without one (the
    // engine's memory, which a document would hide).
    std::vector<double> rtf, engine_mb;
    for (int r = 0; r < 2 * kRepeats; ++r) {
      const bool with_document = r % 2 == 0;
      options.pace = 0.0;
      options.record_into_document = with_document;
      double heap_at_warm_up = 0.0, heap_at_stop = 0.0;
      options.checkpoint_seconds = kMemoryWarmUp;
      options.on_checkpoint = [&](double audio_seconds) {
        if (audio_seconds <= kMemoryWarmUp + 1e-6) heap_at_warm_up = heap_bytes();
      };
      options.on_stopped = [&] { heap_at_stop = heap_bytes(); };
      auto run = run_pipeline(throughput_script, options);
      const double hours = run.audio_seconds / 3600.0;
      if (with_document) {
        rtf.push_back(run.wall_seconds / run.audio_seconds);
      } else {
        engine_mb.push_back((heap_at_stop - heap_at_warm_up) / 1e6 / (hours - kMemoryWarmUp / 3600.0));
      }
      std::fprintf(stderr, "pipeline-bench: throughput run %d: %.1f s of meeting in %.1f s%s\n", r + 1,
                   run.audio_seconds, run.wall_seconds, with_document ? " (with a document)" : "");
    }
    quillvane::bench::print_repeated("pipeline_rtf", rtf, "ratio");
    quillvane::bench::print_repeated("engine_mb_per_hour", engine_mb, "MB/h", 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pipeline-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
