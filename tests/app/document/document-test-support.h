// Small helpers shared by the document tests: temporary directories, files, a Qt event loop,
// attributes and table entries.
#pragma once

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "app/document/attributed-text.h"

namespace quillvane::app::test {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillvane-doc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Queued calls need an application object (made before the objects that post them) and a
// turn of its event loop.
inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "quillvane-test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline void processQueuedCalls() {
  ensureApplication();
  QCoreApplication::processEvents();
}

// Bold and nothing else.
inline TextAttributes bold() {
  TextAttributes attributes;
  attributes.bold = true;
  return attributes;
}

// Text attributed to one line.
inline AttributedText lineText(std::u16string text, std::uint64_t lineId, bool userEdited = false) {
  TextAttributes attributes;
  attributes.lineMetadata = TranscriptLineMetadata{lineId, userEdited};
  return AttributedText(std::move(text), attributes);
}

// A table entry of raw bytes with a name for the test: the bytes themselves would not make a
// usable test name.
struct Bytes {
  const char* name;
  std::string value;
  friend void PrintTo(const Bytes& bytes, std::ostream* out) {
    *out << bytes.name << " (" << bytes.value.size() << " bytes)";
  }
};

}  // namespace quillvane::app::test
