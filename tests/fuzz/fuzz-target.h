// What every fuzz target defines, and the checks it may use. The libFuzzer entry points
// (fuzz-target.cc) call `seeds()` when QUILLVANE_FUZZ_SEED_DIR is set, write them into that
// directory and exit (see run-fuzzers.sh), and call `fuzzOne()` for every input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::fuzz {

// Defined by each target: its seed inputs, and the test of one input.
std::vector<std::string> seeds();
void fuzzOne(std::string_view input);

// Reports a broken invariant as a crash, which the fuzzer records.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace quillvane::fuzz
