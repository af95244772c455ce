// Where the binding's resources are on Linux (internal to the binding): directories stand
// in for bundles, found next to the running executable and under the installation prefix
// that holds the binding's library.
#ifndef QUILLVANE_VOICE_BUNDLE_LOCATOR_H
#define QUILLVANE_VOICE_BUNDLE_LOCATOR_H

#include <filesystem>

namespace QuillvaneVoice {

// The directory of the running executable (empty if it cannot be read).
std::filesystem::path executableDirectory();
// The installation prefix of the binding's library, for example /usr for
// /usr/lib/libquillvane-voice.so (empty if it cannot be found).
std::filesystem::path libraryPrefix();
// Transcriber::frameworkBundle.
std::filesystem::path locateFrameworkBundle();

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_BUNDLE_LOCATOR_H
