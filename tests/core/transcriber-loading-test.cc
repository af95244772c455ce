// Loading the transcriber's speech model from a model directory or from memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/transcriber.h"
#include "tests/core/model-kit-fixture.h"
#include "tests/core/test-files.h"

namespace {

namespace fs = std::filesystem;
using quillvane::Transcriber;
using quillvane::TranscriberOptions;
using quillvane::testing_files::read_bytes;
using quillvane::testing_files::TemporaryDirectory;
using quillvane::testing_kit::model_dir;
using ::testing::HasSubstr;

// Loading happens in the constructor, so building the object is the whole trial. Success returns
// "loaded", which differs from the expected messages and shows up plainly in a failed comparison.
std::string load_error(const TranscriberOptions& options) {
  try {
    Transcriber transcriber(options);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "loaded";
}

// The path is passed on through c_str(), so the string should outlive the load; the callers here
// keep it in a named variable. Speaker identification is off, which leaves the speech model as the
// subject of the errors.
TranscriberOptions files(const std::string& path, uint32_t arch) {
  TranscriberOptions options;
  options.model_path = path.c_str();
  options.model_arch = arch;
  options.identify_speakers = false;
  return options;
}

// error is a function of the directory because the messages contain its path, which is only known
// once the temporary directory exists.
struct DirectoryCase {
  const char* name;
  std::vector<const char*> kit_files;  // files of the tiny kit directory linked into the test directory
  uint32_t arch;
  std::function<std::string(const std::string& dir)> error;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

class TranscriberLoading : public ::testing::TestWithParam<DirectoryCase> {};

// The kit's files are linked, not copied. Removing the temporary directory deletes the links
// themselves and leaves the kit's files alone.
TEST_P(TranscriberLoading, NamesWhatIsMissingOrBroken) {
  const DirectoryCase& c = GetParam();
  TemporaryDirectory dir;
  for (const char* name : c.kit_files) fs::create_symlink(model_dir("tiny") / name, dir.path() / name);
  const std::string path = dir.path().string();
  EXPECT_EQ(load_error(files(path, c.arch)), c.error(path));
}

// Together the cases fix the order of the checks: tokenizer first, then encoder, then decoder, or
// the streaming configuration for a streaming architecture.
INSTANTIATE_TEST_SUITE_P(
    Directories, TranscriberLoading,
    ::testing::Values(DirectoryCase{"no_encoder",
                                    {"tokenizer.bin"},
                                    0,
                                    [](const std::string& d) {
                                      // The decoder is absent here too, yet the encoder is the one
                                      // reported, because the first missing file ends the load.
                                      return "Required encoder model file does not exist at path '" + d +
                                             "/encoder_model.ort'";
                                    }},
                      DirectoryCase{"no_decoder",
                                    {"tokenizer.bin", "encoder_model.ort"},
                                    1,
                                    [](const std::string& d) {
                                      return "Required decoder model file does not exist at path '" + d +
                                             "/decoder_model_merged.ort'";
                                    }},
                      DirectoryCase{"streaming_without_its_files",
                                    {"tokenizer.bin", "encoder_model.ort"},
                                    3,
                                    [](const std::string& d) {
                                      // No decoder_model_merged.ort is linked either, and the
                                      // message does not mention it: architecture 3 goes on to its
                                      // own configuration file once the tokenizer is found.
                                      return "Failed to load Quillvane streaming models from " + d +
                                             ": Failed to open streaming configuration at " + d +
                                             "/streaming_config.json: No such file or directory";
                                    }},
                      DirectoryCase{"no_tokenizer_even_for_streaming",
                                    {},
                                    5,
                                    [](const std::string& d) {
                                      // The directory is empty, so streaming_config.json is
                                      // missing as well; the tokenizer is still the file that is
                                      // named.
                                      return "Required tokenizer file does not exist at path '" + d + "/tokenizer.bin'";
                                    }}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return std::string(info.param.name); });

// Here the files are present but their content is unusable, so the load passes the existence
// checks and fails while reading them.
TEST(TranscriberLoadingKit, BrokenModelFilesFailTheLoad) {
  const std::string bad_config = model_dir("streaming-bad-config").string();
  EXPECT_EQ(load_error(files(bad_config, 4)),
            "Failed to load Quillvane streaming models from " + bad_config +
                ": Invalid streaming configuration: depth is 0, must be from 1 to 256");
  TemporaryDirectory dir;
  // The encoder is left out of the links on purpose: write_bytes would follow a link and overwrite
  // the kit's own file.
  for (const char* name : {"tokenizer.bin", "decoder_model_merged.ort"}) {
    fs::create_symlink(model_dir("tiny") / name, dir.path() / name);
  }
  quillvane::testing_files::write_bytes(dir.path() / "encoder_model.ort", {1, 2, 3, 4});
  const std::string d = dir.path().string();
  // The message lists all three files of the model first and then the one that failed. Its tail,
  // the reason for the failure, is not compared.
  EXPECT_THAT(load_error(files(d, 0)),
              ::testing::StartsWith("Failed to load Quillvane models from " + d + "/encoder_model.ort, " + d +
                                    "/decoder_model_merged.ort, " + d + "/tokenizer.bin: Failed to load model file " +
                                    d + "/encoder_model.ort: "));

  TemporaryDirectory streaming;
  // Links the whole streaming kit except adapter.ort, so the four-byte adapter written below is
  // the only broken part and the kit itself stays unchanged.
  for (const auto& entry : fs::directory_iterator(model_dir("medium-streaming"))) {
    if (entry.path().filename() != "adapter.ort") {
      fs::create_symlink(entry.path(), streaming.path() / entry.path().filename());
    }
  }
  quillvane::testing_files::write_bytes(streaming.path() / "adapter.ort", {1, 2, 3, 4});
  const std::string s = streaming.path().string();
  // Unlike the message above, this one gives the model directory first, then the failing file.
  EXPECT_THAT(load_error(files(s, 3)), ::testing::StartsWith("Failed to load Quillvane streaming models from " + s +
                                                             ": Failed to load model file " + s + "/adapter.ort: "));
}

// Owns the bytes of the three model files. The options it hands out hold only pointers and sizes,
// so the object must stay alive and unchanged while they are in use.
struct MemoryImages {
  std::vector<uint8_t> encoder = read_bytes(model_dir("tiny") / "encoder_model.ort");
  std::vector<uint8_t> decoder = read_bytes(model_dir("tiny") / "decoder_model_merged.ort");
  std::vector<uint8_t> tokenizer = read_bytes(model_dir("tiny") / "tokenizer.bin");

  TranscriberOptions options(uint32_t arch) const {
    TranscriberOptions o;
    o.model_source = quillvane::kModelSourceMemory;
    o.model_arch = arch;
    o.identify_speakers = false;
    o.encoder_model_data = encoder.data();
    o.encoder_model_size = encoder.size();
    o.decoder_model_data = decoder.data();
    o.decoder_model_size = decoder.size();
    o.tokenizer_data = tokenizer.data();
    o.tokenizer_size = tokenizer.size();
    return o;
  }
};

// images is declared before the transcriber that uses it and is therefore destroyed after it.
TEST(TranscriberLoadingMemory, TranscribesLikeTheSameFiles) {
  const MemoryImages images;
  Transcriber from_memory(images.options(0));
  const std::string path = model_dir("tiny").string();
  Transcriber from_files(files(path, 0));
  std::vector<float> audio(20000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  // Both transcribers get the same samples and must give exactly the same text. The check for
  // empty text below matters because two empty results would also be equal.
  const std::string text = from_memory.segment_transcriber()->transcribe(audio.data(), audio.size(), true, nullptr);
  EXPECT_EQ(text, from_files.segment_transcriber()->transcribe(audio.data(), audio.size(), true, nullptr));
  EXPECT_FALSE(text.empty());
}

// The images are intact for the architecture checks, so the number alone causes the refusal: 2 and
// 5 are turned away as streaming models, 7 as an unknown architecture.
TEST(TranscriberLoadingMemory, RejectsStreamingArchitecturesAndBadImages) {
  MemoryImages images;
  for (uint32_t arch : {2u, 5u}) {
    EXPECT_EQ(load_error(images.options(arch)),
              "Streaming models cannot be loaded from memory with the current API. Use load_from_files instead.");
  }
  EXPECT_EQ(load_error(images.options(7)),
            "Failed to load Quillvane models from memory: Invalid model architecture: 7, must be "
            "QUILLVANE_MODEL_ARCH_TINY (0) or QUILLVANE_MODEL_ARCH_BASE (1)");
  // The options are built again after this change, so they carry the new size of 16. The pointer
  // is valid and the size is not zero; it is the content that cannot be loaded.
  images.encoder.assign(16, 0);
  EXPECT_THAT(
      load_error(images.options(0)),
      ::testing::StartsWith("Failed to load Quillvane models from memory: Failed to load a model from memory: "));
}

}  // namespace
