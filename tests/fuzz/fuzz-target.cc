// The libFuzzer entry points shared by the fuzz targets; each target supplies the functions
// declared in fuzz-target.h.
#include "tests/fuzz/fuzz-target.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace quillvane::fuzz {
namespace {

// Returns without calling seeds() unless the variable is set; otherwise it ends the process, so a
// seeding run never fuzzes.
void writeSeedsIfAsked() {
  const char* directory = std::getenv("QUILLVANE_FUZZ_SEED_DIR");
  if (!directory) return;
  const std::vector<std::string> inputs = seeds();
  std::filesystem::create_directories(directory);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::ofstream file(std::filesystem::path(directory) / ("seed-" + std::to_string(i)), std::ios::binary);
    file.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
  }
  std::printf("%zu seeds written to %s\n", inputs.size(), directory);
  std::exit(0);
}

}  // namespace
}  // namespace quillvane::fuzz

// libFuzzer calls this once before the first input, which is why seeds can be written here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillvane::fuzz::writeSeedsIfAsked();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // The view refers to libFuzzer's buffer without copying it; the bytes are not NUL-terminated and
  // are valid only during this call.
  quillvane::fuzz::fuzzOne(std::string_view(reinterpret_cast<const char*>(bytes), size));
  return 0;
}
