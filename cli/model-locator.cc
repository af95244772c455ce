/*
 * Tries up to three places in turn and gives the first path that exists, or nothing. The first two
 * share one search over two names, while the environment's path is tested just as it is written.
 */
#include "model-locator.h"

#include <cstdlib>
#include <system_error>

#include "binding/bundle-locator.h"
#include "binding/transcriber.h"

namespace quillvane_cli {
namespace {

namespace fs = std::filesystem;

bool pathExists(const fs::path& path) {
  std::error_code error;
  // The error_code overload makes a failed lookup count as absent instead of throwing.
  return !path.empty() && fs::exists(path, error);
}

std::optional<fs::path> modelIn(const fs::path& bundle) {
  if (bundle.empty()) return std::nullopt;
  for (const fs::path& candidate : {bundle / "models" / "medium-streaming-en", bundle / "medium-streaming-en"}) {
    if (pathExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> findDefaultModelDirectory() {
  if (auto found = modelIn(QuillvaneVoice::Transcriber::frameworkBundle())) return found;
  const fs::path directory = QuillvaneVoice::executableDirectory();
  if (!directory.empty()) {
    // For a program in /opt/q/bin this is /opt/q/share/quillvane, worked out from the text alone.
    if (auto found = modelIn((directory / ".." / "share" / "quillvane").lexically_normal())) return found;
  }
  if (const char* path = std::getenv("QUILLVANE_MODEL_PATH"); path != nullptr && pathExists(path))
    return fs::path(path);
  return std::nullopt;
}

}  // namespace quillvane_cli
