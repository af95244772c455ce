// Small value types of the binding: model architectures, engine options, stream flags and
// the interface version passed to every load.
#ifndef QUILLVANE_VOICE_BINDING_TYPES_H
#define QUILLVANE_VOICE_BINDING_TYPES_H

#include <cstdint>
#include <optional>
#include <string>

namespace QuillvaneVoice {

// The engine's model architectures; the raw value is passed unchanged to the engine.
enum class ModelArch : uint32_t {
  tiny = 0,
  base = 1,
  tinyStreaming = 2,
  baseStreaming = 3,
  smallStreaming = 4,
  mediumStreaming = 5,
};

// The case for a raw value, or nothing for values of 6 and above.
inline std::optional<ModelArch> modelArchFromRawValue(uint32_t rawValue) {
  if (rawValue > static_cast<uint32_t>(ModelArch::mediumStreaming)) return std::nullopt;
  return static_cast<ModelArch>(rawValue);
}

inline uint32_t rawValue(ModelArch arch) { return static_cast<uint32_t>(arch); }

// One engine option, passed through without checking (for example
// {"identify_speakers", "false"}).
struct TranscriberOption {
  std::string name;
  std::string value;

  bool operator==(const TranscriberOption&) const = default;
};

namespace TranscribeStreamFlags {
// Process the buffered audio even when less than the engine's interval has accumulated.
inline constexpr uint32_t flagForceUpdate = 1;
}  // namespace TranscribeStreamFlags

// The version of the engine interface this binding was written against.
inline constexpr int32_t quillvaneHeaderVersion = 20000;

// The binding package's own bundle identifier (see Transcriber::frameworkBundle).
inline constexpr const char* bundleIdentifier = "org.quillvane.QuillvaneVoice";

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_BINDING_TYPES_H
