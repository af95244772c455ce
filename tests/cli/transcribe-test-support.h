// What the tests of quillvane-transcribe share: spoken fixtures and the model arguments.
#ifndef QUILLVANE_TESTS_CLI_TRANSCRIBE_TEST_SUPPORT_H
#define QUILLVANE_TESTS_CLI_TRANSCRIBE_TEST_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

namespace quillvane_test {

using Strings = std::vector<std::string>;

std::string readText(const std::filesystem::path& path);
// Runs a shell command quietly; true on success.
bool shell(const std::string& command);
std::string shellQuoted(const std::filesystem::path& path);

// Spoken sentences (espeak-ng, 22,050 Hz 16-bit mono) with 1.5 s of silence after each;
// an empty path when the tools fail.
std::filesystem::path writeSpeech(const std::filesystem::path& directory, const Strings& sentences,
                                  const std::string& name = "speech.wav");

extern const Strings kTwoSentences;

// The kit's streaming model from the build tree, with no engine options once the engine
// identifies speakers; until then the model loads only with identify_speakers=false.
const Strings& modelArguments();
bool speakersIdentified();
// Segmentation without any speech model: lines without text, quickly.
const Strings& segmentOnlyArguments(const std::filesystem::path& directory);

Strings concat(Strings a, const Strings& b);

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_CLI_TRANSCRIBE_TEST_SUPPORT_H
