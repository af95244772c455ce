// Where the speech model directory ("medium-streaming-en") is found on Linux.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quillvane::app {

// First match wins: a model directory in each of `bundles` in turn, then the directory
// named by `environmentPath` (QUILLVANE_MODEL_PATH) if it exists. A model directory in a
// bundle is "models/medium-streaming-en" if it exists, else "medium-streaming-en".
std::optional<std::filesystem::path> findModelPath(const std::vector<std::filesystem::path>& bundles,
                                                   const char* environmentPath);

// The application's lookup: the binding's resource directory (Transcriber::frameworkBundle),
// the directory of the running program, the installation's data directory
// (<prefix>/share/quillvane), then $QUILLVANE_MODEL_PATH.
std::optional<std::filesystem::path> findModelPath();

}  // namespace quillvane::app
