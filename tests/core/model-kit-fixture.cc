/*
 * Supplies expected results and log readings for tests of the speech models. A Python script
 * decodes audio passed through a temporary file, and its JSON lines become ReferenceDecoding
 * values. NumberedTokenDir builds a temporary model directory with a rewritten tokenizer, and its
 * text_of() spells the text expected from it, so the object must outlive whatever still reads that
 * directory. The string that RunLog::finish() returns is what count_of() and input_shapes() are
 * meant to search; those two keep no state of their own.
 */
#include "tests/core/model-kit-fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/core/test-files.h"

namespace quillvane::testing_kit {
namespace {

using testing_files::quoted;

// Starts each numbered spelling. text_of() relies on decoding to show it as a space between tokens
// and to drop it at the start of the text.
const char* const kSpaceMarker = "\xE2\x96\x81";

// Records of a tokenizer.bin: (L0 [L1] bytes)*, as the engine reads them.
std::vector<std::string> read_tokenizer(const std::filesystem::path& path) {
  const std::vector<uint8_t> b = testing_files::read_bytes(path);
  std::vector<std::string> entries;
  for (size_t at = 0; at < b.size();) {
    size_t length = b[at++];
    // Lengths from 128 up take two bytes, low part first: 133 then 2 gives 2 * 128 + (133 - 128) =
    // 261. A missing second byte counts as 0.
    if (length >= 128) length = (at < b.size() ? b[at++] : 0) * 128 + (length - 128);
    // A record cut short by the end of the file gives a shorter entry, and `at` never passes the
    // end of `b`.
    const size_t available = std::min(length, b.size() - at);
    entries.emplace_back(reinterpret_cast<const char*>(b.data() + at), available);
    at += available;
  }
  return entries;
}

void append_record(std::vector<uint8_t>& out, const std::string& token) {
  out.push_back(static_cast<uint8_t>(token.size()));  // every numbered token is shorter than 128 bytes
  out.insert(out.end(), token.begin(), token.end());
}

}  // namespace

std::filesystem::path model_dir(const std::string& name) { return std::filesystem::path(QUILLVANE_MODELS_DIR) / name; }

std::vector<ReferenceDecoding> reference_decode(const std::filesystem::path& dir, const std::vector<float>& audio,
                                                const std::vector<int64_t>& counts) {
  testing_files::TemporaryDirectory temp;
  const std::filesystem::path raw = temp.path() / "segment.f32";
  {
    // The enclosing block closes the stream, so all samples are on disk before the script opens
    // the file.
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  }
  std::string growing;
  // Counts of 1600 and 3200 become "1600,3200".
  for (const int64_t count : counts) growing += (growing.empty() ? "" : ",") + std::to_string(count);
  const std::string command = std::string(QUILLVANE_PYTHON) + " " +
                              quoted(std::string(QUILLVANE_MODEL_KIT_DIR) + "/reference.py") + " --model-dir " +
                              quoted(dir.string()) + " " + quoted(raw.string()) + " --growing " + growing;
  // Only standard output is piped. What the script writes to standard error goes to the test's
  // own, and so into a RunLog that is capturing at the time.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[4096];
  // Reading to the end before pclose() lets the script finish writing; closing early could break
  // its pipe and look like a failure.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) {
    ADD_FAILURE() << "reference failed: " << command;
    return {};
  }
  std::vector<ReferenceDecoding> decodings;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Each line must be one JSON object with all five keys: parse() and at() throw otherwise, so a
    // change in the script's output cannot pass as default values.
    const nlohmann::json j = nlohmann::json::parse(line);
    decodings.push_back({j.at("samples").get<int64_t>(), j.at("final").get<bool>(),
                         j.at("tokens").get<std::vector<int64_t>>(), j.at("text").get<std::string>(),
                         j.at("limit").get<int64_t>()});
  }
  // A mismatch is recorded but the decodings are still returned, so callers should check the size
  // before indexing by position in `counts`.
  EXPECT_EQ(decodings.size(), counts.size()) << output;
  return decodings;
}

NumberedTokenDir::NumberedTokenDir(const std::filesystem::path& kit_dir) {
  // mkdtemp() replaces the X's in place, so it needs this writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillvane-numbered-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
  for (const auto& entry : std::filesystem::directory_iterator(kit_dir)) {
    // Linking this one too would put the kit's own tokenizer where the new file is written below.
    if (entry.path().filename() == "tokenizer.bin") continue;
    // The link target is the path as iterated, so `kit_dir` should be absolute; a relative target
    // would be looked up from the temporary directory.
    std::filesystem::create_symlink(entry.path(), path_ / entry.path().filename());
  }
  // Special entries are spelled like the others, without their angle brackets, so that
  // the start and end tokens appear in the text too.
  std::vector<uint8_t> bytes;
  // A token's id is its position in the file, so the new file needs exactly as many records as the
  // kit's.
  const size_t count = read_tokenizer(kit_dir / "tokenizer.bin").size();
  for (size_t id = 0; id < count; ++id) append_record(bytes, kSpaceMarker + ("t" + std::to_string(id)));
  testing_files::write_bytes(path_ / "tokenizer.bin", bytes);
}

// remove_all() deletes the links themselves and does not follow them, so the kit's files stay.
NumberedTokenDir::~NumberedTokenDir() { std::filesystem::remove_all(path_); }

// Tokens {1, 5, 2} give "t1 t5 t2"; no tokens give an empty text.
std::string NumberedTokenDir::text_of(const std::vector<int64_t>& tokens) {
  std::string text;
  for (const int64_t id : tokens) text += (text.empty() ? "t" : " t") + std::to_string(id);
  return text;
}

// GoogleTest allows one capture of standard error at a time, so two RunLogs must not capture at
// once.
RunLog::RunLog() { ::testing::internal::CaptureStderr(); }

// Ends the capture when a test leaves early, for example on a failed ASSERT, so later output is
// not swallowed; the captured text is dropped.
RunLog::~RunLog() {
  if (capturing_) finish();
}

std::string RunLog::finish() {
  // Cleared so that the destructor does not end the capture a second time. For the same reason
  // finish() may be called only once.
  capturing_ = false;
  return ::testing::internal::GetCapturedStderr();
}

// `what` must not be empty: the search advances by its length and would otherwise stay in place
// for ever.
size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Remembers the name on the latest "ORT Run " line and takes shapes only while that name equals
// `run`.
std::vector<std::vector<int64_t>> input_shapes(const std::string& log, const std::string& run,
                                               const std::string& input) {
  std::vector<std::vector<int64_t>> shapes;
  std::istringstream lines(log);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    const size_t run_at = line.find("ORT Run ");
    if (run_at != std::string::npos) {
      // 8 is the length of "ORT Run "; the name goes on to the next space.
      const size_t name_at = run_at + 8;
      current = line.substr(name_at, line.find(' ', name_at) - name_at);
      continue;
    }
    // The text on both sides pins the whole name, so an input whose name merely ends or starts
    // with `input` does not match.
    const std::string marker = "(): " + input + " = [";
    const size_t at = line.find(marker);
    if (current != run || at == std::string::npos) continue;
    std::vector<int64_t> shape;
    std::istringstream dims(line.substr(at + marker.size()));
    // "1, 80]" gives 1, skips the comma, gives 80 and stops at the bracket; "[]" gives an empty
    // shape.
    for (int64_t d; dims >> d;) {
      shape.push_back(d);
      if (dims.peek() == ',') dims.get();
    }
    shapes.push_back(shape);
  }
  return shapes;
}

bool is_utf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the sequence length: 0xE2 & 0xF0 is 0xE0, so 3 bytes. A stray
    // continuation byte such as 0x96 matches no pattern and gives 0.
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    // Checking the length first keeps the loop below inside the text when the last character is
    // cut off.
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

std::vector<float> gliding_tone(size_t count, const GlidingTone& tone) {
  std::vector<float> audio(count);
  for (size_t i = 0; i < count; ++i) {
    // Each sample depends only on its index and the tone, so a shorter signal is an exact prefix
    // of a longer one.
    const double t = static_cast<double>(i) / 16000.0;
    // This value is multiplied by t inside the sine, so the frequency actually heard swings more
    // widely as t grows.
    const double pitch = tone.base_hz + tone.swing_hz * std::sin(tone.glide_rate * t);
    const double envelope = tone.am_offset + tone.am_depth * std::sin(2 * M_PI * tone.am_hz * t);
    audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * pitch * t) * envelope);
  }
  return audio;
}

}  // namespace quillvane::testing_kit
