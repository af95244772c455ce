/*
 * Turns the argument list into a CliOptions value or throws UsageError. parseCommandLine walks the
 * list once, converting values through small helpers as it meets them, and checks how the options
 * fit together after the last argument. The help text is a separate literal, so a change to an
 * option, a default or an architecture name has to be made there too.
 */
#include "cli-options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quillvane_cli {
namespace {

using QuillvaneVoice::ModelArch;

// The streaming architectures have two spellings, hyphenated and camel case, that lead to the same
// value. The comparison is exact, so "Tiny" is not found.
const std::pair<const char*, ModelArch> kArchNames[] = {
    {"tiny", ModelArch::tiny},
    {"base", ModelArch::base},
    {"tiny-streaming", ModelArch::tinyStreaming},
    {"base-streaming", ModelArch::baseStreaming},
    {"small-streaming", ModelArch::smallStreaming},
    {"medium-streaming", ModelArch::mediumStreaming},
    {"tinyStreaming", ModelArch::tinyStreaming},
    {"baseStreaming", ModelArch::baseStreaming},
    {"smallStreaming", ModelArch::smallStreaming},
    {"mediumStreaming", ModelArch::mediumStreaming},
};

OutputFormat formatFromName(const std::string& name) {
  if (name == "txt") return OutputFormat::txt;
  if (name == "srt") return OutputFormat::srt;
  if (name == "json") return OutputFormat::json;
  throw UsageError("unknown format '" + name + "' (use txt, srt or json)");
}

// strtod stops at the first character it cannot use, so the end must be the terminator: "1.5"
// gives 1.5, while "10s" stops at the "s" and is refused. Empty text needs its own test, because
// there the end is the terminator too. errno is cleared first, since strtod sets it on a range
// error such as "1e999" but does not reset it. "inf" and "nan" do parse, hence the isfinite test.
double durationFrom(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0) {
    throw UsageError("--duration needs a positive number of seconds, not '" + text + "'");
  }
  return value;
}

// Splits at the first "=", so "a=b=c" gives the key "a" and the value "b=c". "a=" passes with an
// empty value; "=b" has no key and is refused. Whether the key means anything is left to the
// engine.
QuillvaneVoice::TranscriberOption engineOptionFrom(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw UsageError("--option needs KEY=VALUE, not '" + text + "'");
  }
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// --help and --version pass whatever else is given, so "--help --mic a.wav" is accepted. That
// covers combinations alone: a bad value, as in "--help --format xml", has already thrown during
// parsing.
void checkCombination(const CliOptions& options) {
  if (options.help || options.version) return;
  if (options.live != LiveSource::none) {
    if (!options.files.empty()) throw UsageError("--mic and --monitor take no files");
    if (options.batch) throw UsageError("--batch applies to files only");
    if (options.document && options.live != LiveSource::both) {
      throw UsageError("--document applies to files and to --mic --monitor together");
    }
    // Live sources leave here, so the rules below apply to file runs, where at least one input is
    // required.
    return;
  }
  if (options.duration) throw UsageError("--duration applies to --mic and --monitor only");
  if (options.files.empty()) throw UsageError("no input files (see --help)");
  if (options.document && options.files.size() > 1) throw UsageError("--document takes one input file");
}

}  // namespace

// An unknown name gives an empty result instead of an error; parseCommandLine turns that into its
// own message.
std::optional<ModelArch> archFromName(const std::string& name) {
  for (const auto& [text, arch] : kArchNames) {
    if (name == text) return arch;
  }
  return std::nullopt;
}

// A repeated option with a single value keeps the last one, while files and --option entries add
// up in the order given. For "-f srt a.wav", index 0 matches -f, value() moves the index to 1 and
// returns "srt", and the loop goes on at 2, where "a.wav" becomes a file.
CliOptions parseCommandLine(const std::vector<std::string>& arguments) {
  CliOptions options;
  bool onlyFiles = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Takes the next argument whatever it looks like, so "-o --batch" names an output "--batch".
    // `argument` stays bound to the option when the index moves, which keeps the option's name in
    // the message.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      return arguments[++i];
    };
    // This test comes first so that after "--" even "-x", or a second "--", is a file name. A lone
    // "-" is also kept as a file and stands for standard input.
    if (onlyFiles || argument.empty() || argument[0] != '-' || argument == "-") {
      options.files.push_back(argument);
    } else if (argument == "--") {
      onlyFiles = true;
    } else if (argument == "--model" || argument == "-m") {
      options.modelPath = value();
    } else if (argument == "--arch") {
      const std::string& name = value();
      const auto arch = archFromName(name);
      if (!arch) throw UsageError("unknown architecture '" + name + "' (see --help)");
      options.arch = *arch;
    } else if (argument == "--format" || argument == "-f") {
      options.format = formatFromName(value());
    } else if (argument == "-o" || argument == "--output") {
      options.output = value();
    } else if (argument == "--document") {
      options.document = value();
    } else if (argument == "--batch") {
      options.batch = true;
    } else if (argument == "--mic" || argument == "--monitor") {
      // Repeating one flag changes nothing: "--mic --mic" stays microphone. A different second
      // flag gives both, and a third leaves it at both, since that equals neither none nor a
      // single source.
      const LiveSource source = argument == "--mic" ? LiveSource::microphone : LiveSource::monitor;
      // Both together record the two at once (see both-sources-recorder.h).
      options.live = options.live == LiveSource::none || options.live == source ? source : LiveSource::both;
    } else if (argument == "--duration") {
      options.duration = durationFrom(value());
    } else if (argument == "--option") {
      options.engineOptions.push_back(engineOptionFrom(value()));
    } else if (argument == "--no-progress") {
      options.progress = false;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else {
      throw UsageError("unknown option '" + argument + "' (see --help)");
    }
  }
  // Checked after the loop because options may come in any order: in "--duration 5 --mic" the live
  // source is known only at the end.
  checkCombination(options);
  return options;
}

// Raw text, printed with its line breaks and columns as they stand. A closing parenthesis followed
// directly by a double quote would end the literal early.
std::string usageText() {
  return R"(Usage: quillvane-transcribe [OPTIONS] FILE...
       quillvane-transcribe [OPTIONS] --mic | --monitor [--duration SECONDS]
       quillvane-transcribe [OPTIONS] --mic --monitor [--duration SECONDS] [--document DIR]

Transcribes audio or video files, or the microphone or the system audio live, on this
computer. Lines are printed with their times and, when the speaker is known, a speaker
label; speaker labels restart at "Speaker 1" for each file.

Input:
  FILE...              WAV files and any audio or video file FFmpeg can read; - reads
                       standard input (a pipe is transcribed as it arrives)
  --mic                transcribe the default microphone live until interrupted
  --monitor            transcribe what other programs play (the default output's monitor)
  --mic --monitor      both at once, the microphone echo-cancelled against the output;
                       lines are written when the recording stops, labelled by source
  --duration SECONDS   stop live transcription after SECONDS

Model:
  -m, --model DIR      model directory (default: the installed model, then
                       $QUILLVANE_MODEL_PATH)
  --arch NAME          tiny, base, tiny-streaming, base-streaming, small-streaming or
                       medium-streaming (default)
  --option KEY=VALUE   engine option, for example identify_speakers=false (repeatable)

Output:
  -f, --format FORMAT  txt (default), srt (SubRip captions) or json; times are rounded to
                       the millisecond
  -o, --output PATH    write to the file PATH instead of standard output; it is replaced
                       only once its input has been transcribed completely. A directory
                       PATH (an existing one, or a name ending in /; needed for several
                       files) receives NAME.FORMAT per file, and files with the same NAME
                       get NAME-2.FORMAT, NAME-3.FORMAT, ... in the order given.
  --document PATH      also save a document package (lines, text with speaker headings
                       and the audio) that the application opens; PATH ends in
                       .quillvane, and only an earlier document is replaced
  --batch              transcribe each file at once instead of streaming it
  --no-progress        no progress on standard error
  -h, --help           show this help
  --version            show the version

Ctrl+C (or SIGTERM) stops a file run after the lines heard so far: their outputs and the
document are written, and the exit status is 130. A second Ctrl+C stops at once.

Exit status: 0 success, 1 a file could not be read, transcribed or written, 2 bad
arguments, 3 no usable model, 4 the audio server cannot be reached, 130 stopped.
)";
}

}  // namespace quillvane_cli
