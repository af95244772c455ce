// What the tests of quillvane-transcribe share: spoken fixtures and the model arguments.
#ifndef QUILLVANE_TESTS_CLI_TRANSCRIBE_TEST_SUPPORT_H
#define QUILLVANE_TESTS_CLI_TRANSCRIBE_TEST_SUPPORT_H

#include <filesystem>
#include <map>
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

// The bytes of a WAV file with the RIFF and data sizes set to 0xFFFFFFFF, as a recorder
// that streams its output writes them.
std::string withStreamedHeader(std::string wav);
// The seconds of audio in a 16-bit mono WAV file's bytes.
double wavSeconds(const std::string& wav);

// Every regular file under `directory`, by path relative to it, with its bytes.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& directory);

// The kit's streaming model from the build tree, with no engine options once the engine
// identifies speakers; until then the model loads only with identify_speakers=false.
const Strings& modelArguments();
bool speakersIdentified();
// Segmentation without any speech model: lines without text, quickly.
const Strings& segmentOnlyArguments(const std::filesystem::path& directory);

Strings concat(Strings a, const Strings& b);

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_CLI_TRANSCRIBE_TEST_SUPPORT_H
