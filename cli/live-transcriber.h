// Live transcription of the microphone or of what other programs play, printing lines as
// they complete until SIGINT/SIGTERM or the given duration.
#ifndef QUILLVANE_CLI_LIVE_TRANSCRIBER_H
#define QUILLVANE_CLI_LIVE_TRANSCRIBER_H

#include <optional>
#include <string>
#include <vector>

#include "binding/binding-types.h"
#include "cli-options.h"
#include "transcript-writer.h"

namespace quillvane_cli {

// SIGINT and SIGTERM are to be taken by waitForStop(): blocked in this thread and in every
// thread started after this call. Call it before anything starts threads.
void blockStopSignals();

// Waits for SIGINT or SIGTERM, or until `seconds` have passed.
void waitForStop(std::optional<double> seconds);

// Listens, writes lines as they complete and, after the stop, the final ones. Throws
// QuillvaneError (the audio server cannot be reached: "Microphone permission denied") and
// engine or capture failures.
void transcribeLive(LiveSource source, const std::string& modelPath, QuillvaneVoice::ModelArch arch,
                    const std::vector<QuillvaneVoice::TranscriberOption>& options, std::optional<double> seconds,
                    TranscriptWriter& writer);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_LIVE_TRANSCRIBER_H
