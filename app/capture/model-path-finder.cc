/*
 * Looks for the speech model by testing candidate paths in order of preference and returning the
 * first that exists. The overload without arguments builds the list of places and leaves the
 * search to the other one.
 */
#include "app/capture/model-path-finder.h"

#include <cstdlib>
#include <system_error>

#include "binding/bundle-locator.h"
#include "binding/transcriber.h"

namespace quillvane::app {
namespace {

namespace fs = std::filesystem;

bool pathExists(const fs::path& path) {
  // With an error code, exists() reports failure instead of throwing, so an unreadable path counts
  // as absent.
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

}  // namespace

std::optional<fs::path> findModelPath(const std::vector<fs::path>& bundles, const char* environmentPath) {
  for (const fs::path& bundle : bundles) {
    if (bundle.empty()) continue;
    for (const fs::path& candidate : {bundle / "models" / "medium-streaming-en", bundle / "medium-streaming-en"}) {
      if (pathExists(candidate)) return candidate;
    }
  }
  if (environmentPath != nullptr && pathExists(environmentPath)) return fs::path(environmentPath);
  return std::nullopt;
}

std::optional<fs::path> findModelPath() {
  const fs::path program = QuillvaneVoice::executableDirectory();
  std::vector<fs::path> bundles{QuillvaneVoice::Transcriber::frameworkBundle()};
  if (!program.empty()) {
    bundles.push_back(program);
    // Resolves the ".." in the text alone: a program in /usr/bin gives /usr/share/quillvane.
    bundles.push_back((program / ".." / "share" / "quillvane").lexically_normal());
  }
  return findModelPath(bundles, std::getenv("QUILLVANE_MODEL_PATH"));
}

}  // namespace quillvane::app
