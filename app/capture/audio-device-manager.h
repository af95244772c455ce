// The list of audio inputs, kept current from the audio server's change events, and the
// user's chosen microphone.
//
// Main thread: the list, the selection and the signals. Change events from the audio server
// refresh the list through the main thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/audio-device-backend.h"
#include "app/capture/audio-input-device.h"
#include "app/capture/main-thread-poster.h"

namespace quillvane::app {

class AudioDeviceManager : public QObject {
  Q_OBJECT

 public:
  // Refreshes the list at once and on every change event.
  AudioDeviceManager(std::shared_ptr<AudioDeviceBackend> backend, std::shared_ptr<DeviceSelectionStore> selection,
                     std::shared_ptr<MainThreadPoster> mainThread, QObject* parent = nullptr);
  ~AudioDeviceManager() override;

  // Default first, then by name, case-insensitively. Monitors and inputs without channels
  // are left out.
  const std::vector<AudioInputDevice>& availableInputDevices() const { return availableInputDevices_; }
  std::optional<std::string> selectedDeviceUID() const;
  void setSelectedDeviceUID(const std::optional<std::string>& uid);
  // The listed device with the stored uid; nothing when none is stored or it is not listed
  // (the microphone then uses the default input).
  std::optional<std::uint32_t> selectedDeviceID() const;
  // Reads the list now and publishes it through the main thread.
  void refreshDevices();

  // Orders devices as the list shows them.
  static void sortDevices(std::vector<AudioInputDevice>& devices);

 signals:
  void availableInputDevicesChanged();
  void selectedDeviceUIDChanged();

 private:
  void publish(std::vector<AudioInputDevice> devices);

  std::shared_ptr<AudioDeviceBackend> backend_;
  std::shared_ptr<DeviceSelectionStore> selection_;
  std::shared_ptr<MainThreadPoster> mainThread_;
  std::vector<AudioInputDevice> availableInputDevices_;
  // Tasks posted to the main thread hold this weakly and do nothing once the manager is gone.
  std::shared_ptr<AudioDeviceManager*> self_;
};

}  // namespace quillvane::app
