/*
 * Builds a whole mixer model that a test can drive step by step and then question. A test adds
 * apps to the machine, grants permission and calls reconcile(), which runs queued work to idle;
 * the helpers then read the model's channels, the controller's sessions and the machine's call
 * log. The runtime is created before the model, so jobs the model enqueues land in the test's
 * queue.
 */
#pragma once
// The model on the deterministic test runtime over a simulated machine with one output device
// ("Speakers", master volume 0.5), a private user-defaults file and a permission store that
// starts undetermined.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/ModelAccess.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/observation/Observation.h"
#include "simulator/Machine.h"
#include "simulator/PermissionStore.h"
#include "support/TestRuntime.h"

namespace tavrin::model {

// A private user-defaults file, installed as the standard store for the test's length.
class TemporaryDefaults {
  public:
    // The process id keeps test processes running side by side apart, and the counter separates
    // fixtures within one process: the first in process 812 gets tavrin-model-812-0, the next
    // tavrin-model-812-1.
    TemporaryDefaults()
        : directory_(
              std::filesystem::temp_directory_path() /
              ("tavrin-model-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
        std::filesystem::create_directories(directory_);
        install();
    }
    // The standard store is cleared before its directory goes. The error_code overload keeps a
    // failed removal from throwing out of a destructor.
    ~TemporaryDefaults() {
        foundation::UserDefaults::setStandard(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    // A fresh store over the same file, as the next launch would see it.
    void install() {
        foundation::UserDefaults::setStandard(
            std::make_shared<foundation::UserDefaults>(directory_ / "defaults.json"));
    }

  private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path directory_;
};

class ModelTest : public testing::Test {
  protected:
    // The two values differ in size and sign, so swapped, scaled or silent output shows up in
    // expectAudible(). Both are exact in binary, which lets it compare with EXPECT_EQ.
    static constexpr float kLeft = 0.5f;
    static constexpr float kRight = -0.25f;

    // This body runs after the default member initializers, so the model has already been created
    // when the machine is installed and gets its device.
    ModelTest() {
        simulator::PermissionStore::shared().reset();
        machine.install();
        speakers = machine.addDevice({.uid = "speakers-uid",
                                      .name = "Speakers",
                                      .volume = {simulator::VolumeControl{0.5f}}});
    }
    ~ModelTest() override { simulator::PermissionStore::shared().reset(); }

    AudioObjectID addApp(pid_t pid, const std::string& bundleID, const std::string& name,
                         simulator::AudioSource source = simulator::Samples{{kLeft, kRight}}) {
        return machine.addProcess({.pid = pid,
                                   .bundleID = bundleID,
                                   .executableName = name,
                                   .application = simulator::ApplicationRecord{name, {}},
                                   .source = std::move(source)});
    }

    void grant() { Access::setPermission(*model, AudioCaptureStatus::authorized); }
    void reconcile() { runtime.run(Access::reconcile(*model)); }
    HardwareController& hw() { return Access::hardware(*model); }

    const MixerViewModel::ChannelList& channels() const { return model->channels().get(); }
    std::shared_ptr<ChannelState> channel(const std::string& key) const {
        for (const auto& channel : channels()) {
            if (channel->stableKey() == key) return channel;
        }
        return nullptr;
    }
    std::vector<std::string> channelNames() const {
        std::vector<std::string> names;
        for (const auto& channel : channels()) names.push_back(channel->app().get().name());
        return names;
    }

    bool isControlled(AudioObjectID process) { return runtime.run(hw().isControlled(process)); }
    std::vector<std::uint32_t> sessions() {
        auto ids = runtime.run(hw().controlledAppIDs());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Audible again: no tap mutes the process and the device plays it unchanged.
    void expectAudible(AudioObjectID process) {
        EXPECT_FALSE(machine.isMutedByTap(process));
        machine.renderCycle(speakers);
        const simulator::Played played = machine.played(speakers);
        EXPECT_EQ(played.samples.at(0), kLeft);
        EXPECT_EQ(played.samples.at(1), kRight);
    }

    // How many calls of this kind the machine has received so far.
    std::size_t callCount(simulator::Call call, AudioObjectPropertySelector selector = 0) const {
        // Selector 0 matches any property. Earlier calls are included, so a test compares the
        // count before and after a step: 3 and then 5 means two new calls.
        const auto log = machine.callLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& r) {
            return r.call == call && (selector == 0 || r.address.mSelector == selector);
        }));
    }
    std::size_t processListReads() const {
        return callCount(simulator::Call::GetPropertyData, kAudioHardwarePropertyProcessObjectList);
    }
    std::size_t masterReads() const {
        return callCount(simulator::Call::GetPropertyData, kAudioDevicePropertyVolumeScalar);
    }
    std::size_t tapsCreated() const { return callCount(simulator::Call::CreateProcessTap); }

    // Order matters: members are destroyed in reverse, so the fixture lets go of the model while
    // the machine, the runtime and the defaults file still exist.
    TemporaryDefaults defaults;
    TestRuntime runtime;
    simulator::Machine machine;
    AudioObjectID speakers = kAudioObjectUnknown;
    std::shared_ptr<MixerViewModel> model =
        MixerViewModel::create(foundation::Bundle(nlohmann::json::object()));
};

// Counts the writes to one field.
class WriteCounter {
  public:
    // The first lambda reads the field so that observe() can track it; the second counts. Both
    // capture by address, so the field must outlive the counter and the counter must stay where it
    // was built.
    template <class T>
    explicit WriteCounter(const observation::Observed<T>& field)
        : subscription_(observation::observe([&field] { field.get(); }, [this] { ++count_; })) {}
    int count() const { return count_; }

  private:
    // Declared before the subscription, so the count is ready before a callback can arrive and
    // lasts until the subscription is gone.
    int count_ = 0;
    observation::Subscription subscription_;
};

}  // namespace tavrin::model
