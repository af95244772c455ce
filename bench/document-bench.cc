// A document that holds one hour of recorded meeting (both channels, 48 kHz, recorded in
// 10 ms buffers as the capture pipeline appends them, and a line per sentence as it ends):
// its memory, and saving and opening it as a package through TranscriptDocument::save and
// ::open.
// Prints, as "name value unit ±spread" over repeats:
//   document_mb_per_hour  heap the document holds (mallinfo2; 1 MB = 10^6 bytes)
//   save_1h_s  seconds to save the document (the WAV files, the lines, the durable rename)
//   open_1h_s  seconds to open it again, read from the disk: the package's files are dropped
//              from the page cache first, as for a document saved on another day
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "app/document/transcript-document.h"
#include "bench/repeated-figure.h"
#include "fixtures/meeting-script.h"
#include "fixtures/process-memory.h"
#include "fixtures/scratch-directory.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillvane::app::TranscriptDocument;
using quillvane::fixtures::heap_bytes;
using quillvane::fixtures::MeetingScript;
using quillvane::fixtures::Talker;

constexpr double kSeconds = 3600.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One hour of the meeting recorded into a new document, with a completed line per sentence
// added as the recording passes the sentence's end: each line refreshes the save snapshot,
// which shares the audio recorded so far, as in a live recording.
std::unique_ptr<TranscriptDocument> hour_document(const MeetingScript& script) {
  auto document = std::make_unique<TranscriptDocument>();
  const quillvane::app::Timestamp start = quillvane::app::currentTimestamp();
  document->appendRecordingBlock(start);
  std::vector<quillvane::fixtures::ScriptedSentence> sentences = script.sentences();
  std::sort(sentences.begin(), sentences.end(), [](const auto& a, const auto& b) { return a.end < b.end; });
  auto next = sentences.begin();
  auto add_lines_until = [&](double seconds) {
    for (; next != sentences.end() && next->end <= seconds; ++next) {
      quillvane::app::TranscriptLine line;
      line.id = next->id + 1;
      line.text = "the quarterly numbers look better than we expected this time\n";
      line.startTime = start + next->onset;
      line.duration = next->end - next->onset;
      line.source =
          next->talker == Talker::microphone ? quillvane::app::Source::microphone : quillvane::app::Source::systemAudio;
      document->addLine(line);
    }
  };
  constexpr std::size_t kBlock = MeetingScript::kSampleRate / 100;
  std::vector<float> samples(kBlock);
  for (std::int64_t at = 0; at < script.length(); at += static_cast<std::int64_t>(kBlock)) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, script.length() - at));
    script.render(Talker::microphone, at, count, samples.data());
    document->appendMicAudio(std::span<const float>(samples.data(), count));
    script.render(Talker::system, at, count, samples.data());
    document->appendSystemAudio(std::span<const float>(samples.data(), count));
    add_lines_until(static_cast<double>(at + static_cast<std::int64_t>(count)) / MeetingScript::kSampleRate);
  }
  add_lines_until(script.duration_seconds() + 1.0);
  document->updateSnapshot();
  return document;
}

// Runs `save` with standard output sent to standard error: saving prints progress lines,
// and standard output carries only the figures.
template <typename Save>
void with_output_on_stderr(Save save) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(2, 1);
  save();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
}

// Writes the package's files back and drops them from the page cache.
void drop_cached(const std::filesystem::path& package) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(package)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace

int main() {
  constexpr int kRepeats = 3;
  try {
    quillvane::fixtures::ScratchDirectory scratch;
    const MeetingScript script(kSeconds, scratch.path());
    std::vector<double> megabytes;
    std::unique_ptr<TranscriptDocument> document;
    for (int r = 0; r < kRepeats; ++r) {
      document.reset();
      const double before = heap_bytes();
      document = hour_document(script);
      megabytes.push_back((heap_bytes() - before) / 1e6 * 3600.0 / script.duration_seconds());
    }
    quillvane::bench::print_repeated("document_mb_per_hour", megabytes, "MB/h", 1);
    std::vector<double> save, open;
    for (int r = 0; r < kRepeats; ++r) {
      const auto package = scratch.path() / ("meeting-" + std::to_string(r) + ".quillvane");
      auto start = Clock::now();
      with_output_on_stderr([&] { document->save(package); });
      save.push_back(seconds_since(start));
      drop_cached(package);
      start = Clock::now();
      const auto opened = TranscriptDocument::open(package);
      open.push_back(seconds_since(start));
      if (opened->lines().size() != document->lines().size()) {
        std::fprintf(stderr, "document-bench: the opened document has %zu lines, not %zu\n", opened->lines().size(),
                     document->lines().size());
        return 1;
      }
      std::filesystem::remove_all(package);
    }
    quillvane::bench::print_repeated("save_1h_s", save, "s");
    quillvane::bench::print_repeated("open_1h_s", open, "s");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "document-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
