/*
 * Reads the backend's source list, filters and sorts it, and swaps the result in through a task on
 * the main thread. A change event therefore takes two posts: the first reruns the refresh, the
 * second publishes what it read. The chosen device is not cached: each query loads its uid from
 * the store and looks it up in the list published last.
 */
#include "app/capture/audio-device-manager.h"

#include <QString>
#include <algorithm>
#include <cstdio>

namespace quillvane::app {

AudioDeviceManager::AudioDeviceManager(std::shared_ptr<AudioDeviceBackend> backend,
                                       std::shared_ptr<DeviceSelectionStore> selection,
                                       std::shared_ptr<MainThreadPoster> mainThread, QObject* parent)
    : QObject(parent),
      backend_(std::move(backend)),
      selection_(std::move(selection)),
      mainThread_(std::move(mainThread)),
      self_(std::make_shared<AudioDeviceManager*>(this)) {
  refreshDevices();
  std::weak_ptr<AudioDeviceManager*> weak = self_;
  auto poster = mainThread_;
  // Captures the poster and a weak pointer instead of `this`, because the backend is shared and
  // may still report changes after the manager is gone.
  backend_->subscribe([weak, poster] {
    poster->post([weak] {
      if (auto self = weak.lock()) (*self)->refreshDevices();
    });
  });
}

AudioDeviceManager::~AudioDeviceManager() = default;

void AudioDeviceManager::refreshDevices() {
  std::string error;
  const auto list = backend_->listSources(error);
  if (!list) {
    std::printf("AudioDeviceManager: Could not get device list: %s\n", error.c_str());
    std::fflush(stdout);
    // On failure the list published before stays in place.
    return;
  }
  std::vector<AudioInputDevice> devices;
  for (const auto& source : list->sources) {
    if (source.channelCount <= 0 || source.isMonitor) continue;
    devices.push_back(AudioInputDevice{source.index, source.description.empty() ? source.name : source.description,
                                       source.name, source.channelCount, source.name == list->defaultSourceName});
  }
  sortDevices(devices);
  std::weak_ptr<AudioDeviceManager*> weak = self_;
  mainThread_->post([weak, devices = std::move(devices)]() mutable {
    if (auto self = weak.lock()) (*self)->publish(std::move(devices));
  });
}

void AudioDeviceManager::sortDevices(std::vector<AudioInputDevice>& devices) {
  // The sort is stable, so devices whose names compare equal keep the order the audio server gave
  // them.
  std::stable_sort(devices.begin(), devices.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
    if (a.isDefault != b.isDefault) return a.isDefault;
    return QString::fromStdString(a.name).toLower().localeAwareCompare(QString::fromStdString(b.name).toLower()) < 0;
  });
}

void AudioDeviceManager::publish(std::vector<AudioInputDevice> devices) {
  // The comparison covers each field, so a new server index or default flag alone is enough to
  // signal, while a refresh that finds nothing new stays silent.
  if (devices == availableInputDevices_) return;
  availableInputDevices_ = std::move(devices);
  emit availableInputDevicesChanged();
}

std::optional<std::string> AudioDeviceManager::selectedDeviceUID() const { return selection_->load(); }

void AudioDeviceManager::setSelectedDeviceUID(const std::optional<std::string>& uid) {
  if (selection_->load() == uid) return;
  selection_->save(uid);
  emit selectedDeviceUIDChanged();
}

std::optional<std::uint32_t> AudioDeviceManager::selectedDeviceID() const {
  const auto uid = selection_->load();
  if (!uid) return std::nullopt;
  // The index is looked up at each call, since only the uid is stored.
  for (const auto& device : availableInputDevices_) {
    if (device.uid == *uid) return device.id;
  }
  return std::nullopt;
}

}  // namespace quillvane::app
