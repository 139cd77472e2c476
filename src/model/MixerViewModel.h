#pragma once
// The one observable model the panel binds to: the channels, the output devices, the master volume,
// the audio-capture permission, the status line and the update check, over the engine
// (HardwareController) and the update controller (FeedUpdateController).
//
// Threads: everything here is for the main actor. Every accessor, every operation and every
// observer notification runs on it; engine calls are awaited hops onto the engine's actor and
// back. Fields are Observed<T>: `model->status().get()` in a tracking scope depends on that one
// field, and every write notifies its observers, also when the value is unchanged. The panel only
// reads fields and calls operations.
//
// The model lives in a std::shared_ptr (create()); its loops hold it weakly. Releasing it stops
// nothing: only onDisappear() and teardownForQuit() stop loops, and only the engine's teardown
// ends sessions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/AudioOutputDevice.h"
#include "model/AudioPermission.h"
#include "model/ChannelState.h"
#include "platform/concurrency/Async.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Bundle.h"
#include "platform/observation/Observation.h"

namespace tavrin {
class HardwareController;
class FeedUpdateController;
}  // namespace tavrin

namespace tavrin::model {

class MixerViewModel final : public std::enable_shared_from_this<MixerViewModel> {
    struct Passkey {};

  public:
    template <class T>
    using Observed = observation::Observed<T>;
    using ChannelList = std::vector<std::shared_ptr<ChannelState>>;

    // Creates the engine and the update controller (for `bundle`, by default the application's
    // main bundle) and reads the first-run flag. Starts no task, reads no permission and creates
    // no Core Audio object: the panel's first appearance does that.
    static std::shared_ptr<MixerViewModel> create();
    static std::shared_ptr<MixerViewModel> create(const foundation::Bundle& bundle);

    MixerViewModel(Passkey, const foundation::Bundle& bundle);
    ~MixerViewModel();
    MixerViewModel(const MixerViewModel&) = delete;
    MixerViewModel& operator=(const MixerViewModel&) = delete;

    // Fields the panel reads.

    // In display order: playing first, then by name.
    const Observed<ChannelList>& channels() const { return channels_; }
    // The default output device's master volume, 0...1.
    const Observed<double>& masterVolume() const { return masterVolume_; }
    const Observed<bool>& masterSupported() const { return masterSupported_; }
    // Fetched each time the panel is shown.
    const Observed<std::vector<AudioOutputDevice>>& outputDevices() const { return outputDevices_; }
    const Observed<AudioCaptureStatus>& permission() const { return permission_; }
    // True exactly when the permission was found authorized.
    const Observed<bool>& permissionGranted() const { return permissionGranted_; }
    const Observed<bool>& isRequestingPermission() const { return isRequestingPermission_; }
    // The user has not been marked as onboarded.
    const Observed<bool>& isFirstRun() const { return isFirstRun_; }
    // The latest update check's state or outcome; no view shows it.
    const Observed<std::string>& updateMessage() const { return updateMessage_; }
    // The update controller has an updater; fixed at creation.
    const Observed<bool>& updatesAvailable() const { return updatesAvailable_; }
    // The status line under the channel list.
    const Observed<std::string>& status() const { return status_; }

    // Panel lifecycle: call on every show and every hide.
    void onAppear();
    void onDisappear();

    // Permission card.
    void requestPermission();
    void markOnboarded();

    // Channel and master operations. Each updates the model at once and hands its engine call, if
    // any, to a task of its own.
    void setGain(int percent, const std::shared_ptr<ChannelState>& channel);
    void toggleMute(const std::shared_ptr<ChannelState>& channel);
    void dismissChannel(const std::shared_ptr<ChannelState>& channel);
    // Absent: the system output.
    void setOutput(std::optional<std::string> uid, const std::shared_ptr<ChannelState>& channel);
    // "System Output" for none, the listed device's name, or "Device". Depends on outputDevices.
    std::string outputName(const std::optional<std::string>& uid) const;
    void setMaster(double volume);
    void resetAllVolumes();
    void everythingToSystemOutput();

    // Before quitting: stops both loops and every engine session. Returns when no session is left
    // but those whose restoration failed and that the engine retries; once called, no operation
    // builds a session again. Keep the model alive while awaiting it.
    concurrency::Async<void> teardownForQuit();

    void checkForUpdates();

  private:
    friend struct MixerViewModelTestAccess;

    struct RememberedSetting {
        int gain;
        bool muted;
        friend bool operator==(const RememberedSetting&, const RememberedSetting&) = default;
    };
    using RememberedSettings = std::unordered_map<std::string, RememberedSetting>;

    void ensurePermissionMonitor();
    concurrency::Async<void> bootstrap();
    concurrency::Async<void> refreshMaster();
    void startPolling();
    concurrency::Async<void> pollMeters();
    concurrency::Async<void> reconcile();
    concurrency::Async<void> startTap(std::shared_ptr<ChannelState> channel);
    concurrency::Async<void> handlePermissionRevocation();
    // Sets permission and, with it, whether it is granted.
    void setPermission(AudioCaptureStatus status);
    // A request's answer: setPermission(); on a grant marks the user onboarded and reconciles.
    concurrency::Async<void> applyPermission(AudioCaptureStatus status);
    // Removes the session of a channel that is no longer listed.
    concurrency::Async<void> removeUnlistedSession(std::uint32_t id);
    // Awaits `rebuild` of the channel's session (under `id`); one that throws shows the channel
    // inactive, unless it stands for another process by now. The error's text; absent on success.
    concurrency::Async<std::optional<std::string>> awaitRebuild(ChannelState& channel,
                                                                std::uint32_t id,
                                                                concurrency::Async<void> rebuild);
    // An active channel's setting as the model holds it now, handed to the engine in a task.
    void sendGain(const std::shared_ptr<ChannelState>& channel);
    void sendMuted(const std::shared_ptr<ChannelState>& channel);
    void sendOutput(const std::shared_ptr<ChannelState>& channel);
    void remember(const std::string& key, int gain, bool muted);
    bool isListed(const ChannelState& channel) const;
    std::shared_ptr<ChannelState> listedChannel(const std::string& key) const;

    Observed<ChannelList> channels_;
    Observed<RememberedSettings> rememberedSettings_;
    Observed<double> masterVolume_{1.0};
    Observed<bool> masterSupported_{true};
    Observed<std::vector<AudioOutputDevice>> outputDevices_;
    Observed<AudioCaptureStatus> permission_{AudioCaptureStatus::unknown};
    Observed<bool> permissionGranted_{false};
    Observed<bool> isRequestingPermission_{false};
    Observed<bool> isFirstRun_{false};
    Observed<int> updateCheckGeneration_{0};
    const std::unique_ptr<FeedUpdateController> updates_;
    Observed<std::string> updateMessage_;
    Observed<bool> updatesAvailable_{false};
    Observed<std::string> status_;
    const std::shared_ptr<HardwareController> hardware_;
    Observed<concurrency::Task> pollTask_;  // an empty handle: none
    Observed<concurrency::Task> permissionMonitorTask_;
    // The capture probes of permission requests; the quit teardown waits for them.
    Observed<std::vector<concurrency::Task>> probeTasks_;
    Observed<std::unordered_set<std::uint32_t>> audibleIDs_;
    const std::string firstRunKey_;
    // Between onAppear() and onDisappear().
    Observed<bool> isPanelShown_{false};
    // Set when teardownForQuit() begins; no session is built afterwards.
    Observed<bool> isQuitting_{false};
};

}  // namespace tavrin::model
