// Fakes for the window's platform services: a recorder whose state the test sets, an audio
// output whose render calls the test makes, and a sleep inhibitor that counts.
#pragma once

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/document/transcript-document.h"
#include "app/playback/audio-output.h"
#include "app/shell/notes-application.h"
#include "app/shell/recorder.h"
#include "app/shell/sleep-inhibit-backend.h"

namespace quillvane_test {

// Start and stop have their effects before they return, so a test can check the counters, the
// document and the signals right after the call.
class FakeRecorder : public quillvane::app::Recorder {
 public:
  void setDocument(std::shared_ptr<quillvane::app::TranscriptDocument> document) override { document_ = document; }
  void setCaptureFlags(bool systemAudio, bool microphone) override { enabled = systemAudio || microphone; }
  bool isRecordingEnabled() const override { return enabled; }
  bool isRunning() const override { return running; }
  bool isAuthorized() override { return authorized; }
  void start() override {
    ++starts;
    // The recorder holds the document weakly and does not keep it alive. With no document set, or
    // one already destroyed, a start still counts and signals but adds no session or block.
    if (auto document = document_.lock()) {
      document->startSession();
      document->appendRecordingBlock(quillvane::app::Timestamp{1000.0});
    }
    // The flag changes before the signal, so a directly connected slot that asks isRunning() sees
    // the new state; stop() keeps the same order.
    running = true;
    emit runningChanged(true);
  }
  void stop() override {
    ++stops;
    running = false;
    emit runningChanged(false);
  }
  void addImportedAudio(std::vector<float> samples) override { imported.push_back(std::move(samples)); }

  bool enabled = true;
  bool running = false;
  bool authorized = true;
  int starts = 0;
  int stops = 0;
  std::vector<std::vector<float>> imported;

 private:
  std::weak_ptr<quillvane::app::TranscriptDocument> document_;
};

// There is no output thread: the stored callback runs inside pull(), on the caller's thread.
// Whether one is stored is also the running state, so stop() only has to clear it.
class FakeAudioOutput : public quillvane::app::AudioOutput {
 public:
  void start(Render render) override { render_ = std::move(render); }
  void stop() noexcept override { render_ = nullptr; }
  bool running() const { return static_cast<bool>(render_); }
  // One pull of `frames` samples, as the output thread would make it.
  std::vector<float> pull(std::size_t frames) {
    // Prefilled with -1 so that a sample the callback left untouched differs from rendered
    // silence. Before start() or after stop() the whole result is -1.
    std::vector<float> out(frames, -1.0f);
    if (render_) render_(out);
    return out;
  }

 private:
  Render render_;
};

class CountingSleepInhibitor : public quillvane::app::SleepInhibitBackend {
 public:
  // The counters belong to the caller and must outlive this object, which the application owns.
  explicit CountingSleepInhibitor(int* taken, int* released) : taken_(taken), released_(released) {}
  int inhibit(const std::string&, std::uint64_t& id) override {
    ++*taken_;
    id = 42;
    return 0;
  }
  void release(std::uint64_t) override { ++*released_; }

 private:
  int* taken_;
  int* released_;
};

// An application with fakes, its settings and recovery copies in a temporary directory.
struct FakeApplication {
  FakeApplication() {
    quillvane::app::NotesApplication::Platform platform;
    platform.makeRecorder = [this] {
      auto recorder = std::make_unique<FakeRecorder>();
      // The raw pointer is noted before ownership passes to the caller. Entries are not removed,
      // so one is valid only while its recorder lives.
      recorders.push_back(recorder.get());
      return recorder;
    };
    platform.makeAudioOutput = [this] {
      auto output = std::make_unique<FakeAudioOutput>();
      outputs.push_back(output.get());
      return output;
    };
    platform.sleepInhibitor = std::make_unique<CountingSleepInhibitor>(&sleepTaken, &sleepReleased);
    app = std::make_unique<quillvane::app::NotesApplication>(
        std::move(platform), std::make_unique<quillvane::app::AppSettings>(directory.filePath("settings.ini")),
        std::make_unique<quillvane::app::RecoveryStore>(directory.filePath("recovery").toStdString()));
  }

  QTemporaryDir directory;
  std::vector<FakeRecorder*> recorders;
  std::vector<FakeAudioOutput*> outputs;
  int sleepTaken = 0;
  int sleepReleased = 0;
  // Declared last so that it is destroyed first: while the application shuts down, the counters,
  // the pointer lists and the temporary directory still exist.
  std::unique_ptr<quillvane::app::NotesApplication> app;
};

}  // namespace quillvane_test
