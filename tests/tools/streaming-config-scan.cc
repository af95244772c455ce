// Prints what the engine reads from a streaming_config.json given on standard input: one
// "key value" line per field of the configuration, then "valid 1" or "valid 0" (with the
// engine's complaint on standard error). Lets the model kit's Python tests check their files
// against the engine's own scanner.
#include <iostream>
#include <iterator>
#include <string>

#include "core/quillvane-streaming-config.h"
#include "tests/core/streaming-config-fields.h"

int main() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  quillvane::QuillvaneStreamingConfig c;
  const std::string problem = quillvane::scan_streaming_config(text, c);
  if (!problem.empty()) std::cerr << problem << '\n';
  const bool valid = problem.empty();
  const auto fields = quillvane::testing_files::streaming_config_fields(c);
  for (const auto& [key, value] : fields) std::cout << key << ' ' << value << '\n';
  std::cout << "valid " << (valid ? 1 : 0) << '\n';
  return 0;
}
