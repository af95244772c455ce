/*
 * Makes spoken WAV files with espeak-ng and sox, measures and rewrites WAV bytes, and builds
 * argument lists for the tool. writeSpeech() runs its commands through shell() and reports failure
 * as an empty path. modelArguments() tries the engine once and keeps the answer as a list, whose
 * length speakersIdentified() reads.
 */
#include "tests/cli/transcribe-test-support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "binding/quillvane-error.h"
#include "binding/transcriber.h"
#include "core/quillvane-utils/wav-reader.h"

namespace quillvane_test {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path writeSpeech(const fs::path& directory, const Strings& sentences, const std::string& name) {
  std::string parts;
  for (size_t i = 0; i < sentences.size(); ++i) {
    // Part names depend only on the index, so a second call in the same directory overwrites them.
    // The joined file survives if `name` differs.
    const fs::path part = directory / ("part" + std::to_string(i) + ".wav");
    if (!shell("espeak-ng -w " + shellQuoted(part) + " '" + sentences[i] + "' && sox " + shellQuoted(part) + " " +
               shellQuoted(part.string() + ".padded.wav") + " pad 0 1.5")) {
      return {};
    }
    parts += shellQuoted(part.string() + ".padded.wav") + " ";
  }
  const fs::path out = directory / name;
  return shell("sox " + parts + shellQuoted(out)) ? out : fs::path();
}

const Strings kTwoSentences = {"The budget review starts on Monday morning.",
                               "Please bring the updated numbers for the second quarter."};

std::string withStreamedHeader(std::string wav) {
  const quillvane::wav::Layout layout = quillvane::wav::read_layout(wav);
  if (layout.problem != quillvane::wav::LayoutProblem::kNone) return wav;
  // The RIFF size is at offset 4 and the data size in the four bytes before the samples, at 40
  // with a 44-byte header. Each replacement has equal length, so no offset moves.
  for (uint64_t at : {uint64_t{4}, layout.data_offset - 4}) wav.replace(at, 4, std::string(4, '\xFF'));
  return wav;
}

double wavSeconds(const std::string& wav) {
  const quillvane::wav::Layout layout = quillvane::wav::read_layout(wav);
  if (layout.problem != quillvane::wav::LayoutProblem::kNone || !layout.format || layout.format->sample_rate == 0) {
    return 0;
  }
  // Counts the bytes present instead of trusting the header's size: 88,200 bytes at 22,050 Hz are
  // 2 s.
  return static_cast<double>(wav.size() - layout.data_offset) / 2.0 / layout.format->sample_rate;
}

std::map<std::string, std::string> filesUnder(const fs::path& directory) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(directory, error)) {
    if (entry.is_regular_file(error)) files[fs::relative(entry.path(), directory).string()] = readText(entry.path());
  }
  return files;
}

const Strings& modelArguments() {
  // A static initializer runs once per process, so the model is loaded for this probe only on the
  // first call.
  static const Strings arguments = [] {
    Strings a = {"--model", QUILLVANE_KIT_MODEL_DIR};
    try {
      QuillvaneVoice::Transcriber probe(QUILLVANE_KIT_MODEL_DIR, QuillvaneVoice::ModelArch::mediumStreaming);
    } catch (const QuillvaneVoice::QuillvaneError&) {
      a.insert(a.end(), {"--option", "identify_speakers=false"});
    }
    return a;
  }();
  return arguments;
}

bool speakersIdentified() { return modelArguments().size() == 2; }

const Strings& segmentOnlyArguments(const fs::path& directory) {
  static Strings arguments;
  // Each call overwrites the one shared list, so a reference from an earlier call changes too.
  // Callers pass it straight to concat(), which copies it.
  arguments = {"--model",  directory.string(),       "--option", "skip_transcription=1",
               "--option", "identify_speakers=false"};
  return arguments;
}

Strings concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace quillvane_test
