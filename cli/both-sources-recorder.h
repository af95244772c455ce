// --mic --monitor: records the microphone (echo-cancelled) and the system audio at once
// through the application's capture pipeline, until a stop is asked for (see stop-signal.h)
// or the given duration ends.
#ifndef QUILLVANE_CLI_BOTH_SOURCES_RECORDER_H
#define QUILLVANE_CLI_BOTH_SOURCES_RECORDER_H

#include <optional>
#include <string>
#include <vector>

#include "binding/binding-types.h"
#include "transcript-writer.h"

namespace quillvane_cli {

// Writes every line, labelled "[microphone]" or "[system audio]", once the recording has
// stopped, and saves the document package (lines and both channels) when `documentPath` is
// given (replacing only an earlier document). Returns the exit status: 0, 1 (the document
// could not be saved), 2 (the engine refused an --option), 3 (the model could not be loaded)
// or 4 (nothing could be recorded: the audio server cannot be reached).
int recordBothSources(const std::string& modelPath, const std::vector<QuillvaneVoice::TranscriberOption>& options,
                      std::optional<double> seconds, const std::optional<std::string>& documentPath,
                      TranscriptWriter& writer);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_BOTH_SOURCES_RECORDER_H
