// Ctrl+C (SIGINT) and SIGTERM: the first asks the run to stop, so that the work in hand is
// finished and its outputs are written, and says so on standard error; the second ends the
// process at once with status 130, removing the temporary output file registered below.
#ifndef QUILLVANE_CLI_STOP_SIGNAL_H
#define QUILLVANE_CLI_STOP_SIGNAL_H

#include <optional>
#include <string>

namespace quillvane_cli {

// The exit status of a run that was stopped by a signal.
inline constexpr int kInterruptedStatus = 130;

// Installs the handlers (without SA_RESTART, so that a blocking read on the main thread
// returns early). Call once, before anything starts threads.
void installStopHandlers();

bool stopRequested();

// Readable once a stop is asked for, for poll() beside a descriptor being read.
int stopWakeDescriptor();

// Waits for a stop, or until `seconds` have passed.
void waitForStop(std::optional<double> seconds);

// The temporary file that an abort removes; an empty path clears it. One at a time.
void setFileToRemoveOnAbort(const std::string& path);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_STOP_SIGNAL_H
