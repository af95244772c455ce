// Live transcription of the microphone or of what other programs play, printing lines as
// they complete until a stop is asked for (see stop-signal.h) or the given duration ends.
#ifndef QUILLVANE_CLI_LIVE_TRANSCRIBER_H
#define QUILLVANE_CLI_LIVE_TRANSCRIBER_H

#include <optional>
#include <string>
#include <vector>

#include "binding/binding-types.h"
#include "cli-options.h"
#include "transcript-writer.h"

namespace quillvane_cli {

// Listens, writes lines as they complete and, after the stop, the final ones. Throws
// ModelLoadError (see model-loader.h), QuillvaneError (the audio server cannot be reached:
// "Microphone permission denied") and engine or capture failures.
void transcribeLive(LiveSource source, const std::string& modelPath, QuillvaneVoice::ModelArch arch,
                    const std::vector<QuillvaneVoice::TranscriberOption>& options, std::optional<double> seconds,
                    TranscriptWriter& writer);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_LIVE_TRANSCRIBER_H
