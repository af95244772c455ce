/*
 * Checks how AudioDeviceManager turns a backend's source list into the input devices it offers,
 * and what happens to the selection when that list changes. Each test edits the fake backend's
 * public fields, triggers a listing by construction, refreshDevices or the stored change callback,
 * and then runs the manual main thread so that the results are in before the expectations. The
 * fakes are held by shared pointers, so a test can alter them while the manager lives.
 */
#include "app/capture/audio-device-manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/capture/capture-fakes.h"

namespace quillvane::app {
namespace {

class FakeBackend : public AudioDeviceBackend {
 public:
  std::optional<SourceList> listSources(std::string& error) override {
    if (failure) {
      error = *failure;
      return std::nullopt;
    }
    return list;
  }
  // The callback is kept so that a test can raise a change event by calling changed() itself.
  void subscribe(std::function<void()> onChange) override { changed = std::move(onChange); }

  SourceList list;
  std::optional<std::string> failure;
  std::function<void()> changed;
};

class MemorySelection : public DeviceSelectionStore {
 public:
  std::optional<std::string> load() const override { return uid; }
  void save(const std::optional<std::string>& value) override { uid = value; }
  std::optional<std::string> uid;
};

class AudioDeviceManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioDeviceManager> makeManager() {
    auto manager = std::make_unique<AudioDeviceManager>(backend, selection, mainThread);
    // The first listing arrives through the main thread, so it is run here and tests start with a
    // filled list.
    mainThread->runPending();
    return manager;
  }
  std::vector<std::string> names(const AudioDeviceManager& manager) {
    std::vector<std::string> result;
    for (const auto& device : manager.availableInputDevices()) result.push_back(device.name);
    return result;
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<MemorySelection> selection = std::make_shared<MemorySelection>();
  std::shared_ptr<test::ManualMainThread> mainThread = std::make_shared<test::ManualMainThread>();
};

TEST_F(AudioDeviceManagerTest, ListsRealInputsDefaultFirstThenByNameIgnoringCase) {
  // Sources 3 and 4 must be left out: one has true as its last field, the other 0 as its fourth.
  backend->list.sources = {{1, "usb", "alpha", 1, false},
                           {2, "builtin", "Zeta", 2, false},
                           {3, "speakers.monitor", "Monitor of Speakers", 2, true},
                           {4, "silent", "Beta", 0, false},
                           {5, "bt", "beta headset", 1, false}};
  backend->list.defaultSourceName = "builtin";
  auto manager = makeManager();
  EXPECT_EQ(names(*manager), (std::vector<std::string>{"Zeta", "alpha", "beta headset"}));
  EXPECT_TRUE(manager->availableInputDevices()[0].isDefault);
  EXPECT_EQ(manager->availableInputDevices()[0].uid, "builtin");
  // With no source of that name, only the name order is left and Zeta moves from first to last. A
  // plain byte comparison would put it before alpha.
  backend->list.defaultSourceName = "none";
  manager->refreshDevices();
  mainThread->runPending();
  EXPECT_EQ(names(*manager), (std::vector<std::string>{"alpha", "beta headset", "Zeta"}));
}

TEST_F(AudioDeviceManagerTest, ChangeEventsRefreshAndARemovedDeviceSelectsNothing) {
  backend->list.sources = {{1, "usb", "USB Mic", 1, false}};
  auto manager = makeManager();
  int changes = 0;
  QObject::connect(manager.get(), &AudioDeviceManager::availableInputDevicesChanged, [&] { ++changes; });
  manager->setSelectedDeviceUID("usb");
  EXPECT_EQ(manager->selectedDeviceID(), std::optional<std::uint32_t>(1));
  backend->list.sources.clear();
  backend->changed();
  // Work run in one pass may post more, so passes repeat until one runs nothing.
  while (mainThread->runPending() > 0) {
  }
  // The counter was connected after the first listing, so it sees the removal alone.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(manager->availableInputDevices().empty());
  EXPECT_EQ(manager->selectedDeviceUID(), std::optional<std::string>("usb"));  // kept for its return
  EXPECT_FALSE(manager->selectedDeviceID());
}

TEST_F(AudioDeviceManagerTest, AFailedListingKeepsThePreviousList) {
  backend->list.sources = {{1, "usb", "USB Mic", 1, false}};
  auto manager = makeManager();
  backend->failure = "Connection terminated";
  ::testing::internal::CaptureStdout();
  manager->refreshDevices();
  mainThread->runPending();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "AudioDeviceManager: Could not get device list: Connection terminated\n");
  EXPECT_EQ(names(*manager), (std::vector<std::string>{"USB Mic"}));
}

}  // namespace
}  // namespace quillvane::app
