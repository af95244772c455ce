// Converts mono float audio from one sample rate to another as it arrives, piece by piece,
// so that no second copy of a long recording is needed.
#ifndef QUILLVANE_CLI_MONO_RESAMPLER_H
#define QUILLVANE_CLI_MONO_RESAMPLER_H

#include <memory>
#include <span>
#include <vector>

struct SwrContext;

namespace quillvane_cli {

class MonoResampler {
 public:
  // Throws MediaError when the rates cannot be converted.
  MonoResampler(int fromRate, int toRate);
  ~MonoResampler();
  MonoResampler(const MonoResampler&) = delete;
  MonoResampler& operator=(const MonoResampler&) = delete;

  // Appends the converted samples to `out`; an empty `samples` drains what is held back.
  // Throws MediaError.
  void convert(std::span<const float> samples, std::vector<float>& out);

 private:
  struct Freer {
    void operator()(SwrContext* context) const;
  };
  std::unique_ptr<SwrContext, Freer> context_;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_MONO_RESAMPLER_H
