// The model kit's fixture model directories (written into the build tree), its numpy
// reference decoding, a capture of the engine's run log (standard error), and a test
// signal to feed the models.
#ifndef QUILLVANE_TESTS_MODEL_KIT_FIXTURE_H
#define QUILLVANE_TESTS_MODEL_KIT_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillvane::testing_kit {

// QUILLVANE_MODELS_DIR/<name>, for example "tiny" or "streaming-never-ends".
std::filesystem::path model_dir(const std::string& name);

// One decoding of the reference: a prefix of `samples` samples, complete or not.
struct ReferenceDecoding {
  int64_t samples = 0;
  bool final = false;
  std::vector<int64_t> tokens;  // start token first; empty when there was nothing to decode
  std::string text;             // in the kit's vocabulary
  int64_t limit = 0;            // token limit (streaming) or step budget (non-streaming)
};

// Decodes the prefixes `counts` of `audio` (16 kHz) as the requests of one growing
// segment, the last one completing it, with the reference of the model in `dir`.
// Adds a test failure and returns nothing when the reference cannot be run.
std::vector<ReferenceDecoding> reference_decode(const std::filesystem::path& dir, const std::vector<float>& audio,
                                                const std::vector<int64_t>& counts);

// A copy of a kit directory (graphs linked, not copied) whose tokenizer.bin spells every
// token id as "▁t<id>", the special entries (start, end) included, so that a text names
// exactly the token ids it was decoded from.
class NumberedTokenDir {
 public:
  explicit NumberedTokenDir(const std::filesystem::path& kit_dir);
  ~NumberedTokenDir();
  NumberedTokenDir(const NumberedTokenDir&) = delete;
  NumberedTokenDir& operator=(const NumberedTokenDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The text that decoding `tokens` gives with this directory's tokenizer.
  static std::string text_of(const std::vector<int64_t>& tokens);

 private:
  std::filesystem::path path_;
};

// Captures everything written to standard error between construction and finish().
class RunLog {
 public:
  RunLog();
  ~RunLog();
  std::string finish();

 private:
  bool capturing_ = true;
};

// Number of (non-overlapping) occurrences of `what` in `text`.
size_t count_of(const std::string& text, const std::string& what);

// The "name = [d0, d1, ...]" shape lines that follow each "ORT Run <run> took" line, for
// the input `input` of that run, in run order.
std::vector<std::vector<int64_t>> input_shapes(const std::string& log, const std::string& run,
                                               const std::string& input);

// True when `text` is well-formed UTF-8 (structure only, as the engine checks it).
bool is_utf8(const std::string& text);

// A voiced, gliding tone: deterministic, with structure the kit's encoders respond to.
// At t = i / 16000 s, sample i is
//   0.3 sin(2 pi (base_hz + swing_hz sin(glide_rate t)) t) (am_offset + am_depth sin(2 pi am_hz t)).
struct GlidingTone {
  double base_hz;
  double swing_hz;
  double glide_rate;  // radians per second
  double am_offset;
  double am_depth;
  double am_hz;
};
std::vector<float> gliding_tone(size_t count, const GlidingTone& tone);

}  // namespace quillvane::testing_kit

#endif  // QUILLVANE_TESTS_MODEL_KIT_FIXTURE_H
