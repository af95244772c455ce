// Finds the default model directory ("medium-streaming-en") when none is given.
#ifndef QUILLVANE_CLI_MODEL_LOCATOR_H
#define QUILLVANE_CLI_MODEL_LOCATOR_H

#include <filesystem>
#include <optional>

namespace quillvane_cli {

// First match wins:
//   1. in the binding's resource directory (Transcriber::frameworkBundle), which is the
//      directory named by the binding's bundle identifier next to this program when that
//      directory exists;
//   2. in this program's installation data directory (<prefix>/share/quillvane);
//   3. the directory named by $QUILLVANE_MODEL_PATH, if it exists.
// In 1 and 2 the model is "models/medium-streaming-en", else "medium-streaming-en".
std::optional<std::filesystem::path> findDefaultModelDirectory();

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_MODEL_LOCATOR_H
