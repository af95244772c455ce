// Seed inputs for the fuzz targets. Each target writes its seeds into the directory named
// by QUILLVANE_FUZZ_SEED_DIR when that is set, then exits (see run-fuzzers.sh).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillvane::app::fuzz {

inline void writeSeedsIfAsked(const std::vector<std::string>& seeds) {
  const char* directory = std::getenv("QUILLVANE_FUZZ_SEED_DIR");
  if (!directory) return;
  std::filesystem::create_directories(directory);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream file(std::filesystem::path(directory) / ("seed-" + std::to_string(i)), std::ios::binary);
    file.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), directory);
  std::exit(0);
}

// Reports a broken invariant as a crash, which the fuzzer records.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace quillvane::app::fuzz
