// Built against an installed prefix with pkg-config alone: loads a transcriber, streams
// silence, reads the refusals of a missing model and a missing WAV file, and prints the
// package's resource directory.
#include <quillvane-voice/quillvane-voice.h>

#include <cstdio>
#include <vector>

int main() {
  using namespace QuillvaneVoice;
  Transcriber transcriber("", ModelArch::mediumStreaming,
                          {{"skip_transcription", "1"}, {"identify_speakers", "false"}});
  if (transcriber.getVersion() != quillvaneHeaderVersion) return 1;
  std::unique_ptr<Stream> stream = transcriber.createStream(0.5, 0);
  int errors = 0;
  stream->addListener([&](const TranscriptEvent& event) { errors += std::holds_alternative<TranscriptError>(event); });
  stream->start();
  const std::vector<float> silence(16000, 0.0f);
  stream->addAudio(silence, 16000);
  stream->stop();
  if (errors != 0 || stream->streamTime() != 1.0) return 2;
  try {
    Transcriber missing("/nonexistent/model", ModelArch::tiny);
    return 3;
  } catch (const QuillvaneError& error) {
    if (error.code() != -1) return 3;
  }
  try {
    loadWAVFile("/nonexistent/recording.wav");
    return 4;
  } catch (const WAVError& error) {
    if (error.kind() != WAVError::Kind::fileNotFound) return 4;
  }
  std::printf("%s\n", Transcriber::frameworkBundle().c_str());
  return 0;
}
