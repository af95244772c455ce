// Finds the default model directory ("medium-streaming-en") when none is given.
#ifndef QUILLVANE_CLI_MODEL_LOCATOR_H
#define QUILLVANE_CLI_MODEL_LOCATOR_H

#include <filesystem>
#include <optional>

namespace quillvane_cli {

// First match wins:
//   1. in the binding's resource directory (Transcriber::frameworkBundle);
//   2. in the directory named by the binding's bundle identifier next to this program;
//   3. in this program's installation data directory (<prefix>/share/quillvane);
//   4. the directory named by $QUILLVANE_MODEL_PATH, if it exists.
// In 1 to 3 the model is "models/medium-streaming-en", else "medium-streaming-en".
std::optional<std::filesystem::path> findDefaultModelDirectory();

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_MODEL_LOCATOR_H
