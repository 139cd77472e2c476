#pragma once
// The one object through which the system touches Core Audio: an actor that owns one tap session
// per controlled application (a muting process tap, a private aggregate device on the chosen
// output and a running IO block), tears sessions down, retries failed teardowns and probes
// whether capture delivers audio.
//
// Every operation hops onto the controller's serial executor; only probeCapture() suspends there,
// and other operations run while it waits. The IO blocks run on one serial dispatch queue and
// share only each session's RealtimeMixBox and MixMetrics with the actor. Hold the controller in a
// std::shared_ptr (create()) and keep it alive while awaiting its operations.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/AudioApp.h"
#include "engine/AudioOutputDevice.h"
#include "engine/HardwareError.h"
#include "engine/HardwareTeardownResult.h"
#include "engine/TapSession.h"
#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Async.h"
#include "platform/concurrency/Task.h"

namespace tavrin::dispatch {
class DispatchQueue;
}

namespace tavrin {

class HardwareController final : public concurrency::Actor,
                                 public std::enable_shared_from_this<HardwareController> {
  public:
    struct MetricsReading {
        float inPeak;
        std::int32_t cycles;
        std::int32_t outBufs;
        friend bool operator==(const MetricsReading&, const MetricsReading&) = default;
    };

    // Creates the IO queue and no Core Audio object.
    static std::shared_ptr<HardwareController> create();
    // Destroys no Core Audio object: sessions live until an explicit teardown.
    ~HardwareController();

    // The text of the latest teardown failure not yet resolved.
    concurrency::Async<std::optional<std::string>> restorationFailure();

    concurrency::Async<std::vector<AudioApp>> audibleApps();
    concurrency::Async<std::unordered_set<std::uint32_t>> audibleObjectIDs();
    concurrency::Async<std::vector<AudioOutputDevice>> outputDevices();
    // In no defined order.
    concurrency::Async<std::vector<std::uint32_t>> controlledAppIDs();
    concurrency::Async<std::optional<float>> masterVolume();
    concurrency::Async<bool> setMasterVolume(float volume);

    // Builds the application's session, replacing any earlier one; throws HardwareError naming the
    // failing step after rolling back what the build created. outputUID absent: the default
    // output. A failed build leaves no session for the application, unless the rollback itself
    // fails: what it could not destroy stays as the session and is retried.
    concurrency::Async<void> addChannel(AudioApp app, float gain, bool muted,
                                        std::optional<std::string> outputUID);
    // These four do nothing for an id without a session; the two rebuilds also do nothing for a
    // session whose teardown failed, which only waits to be given back.
    concurrency::Async<void> setGain(float gain, std::uint32_t id);
    concurrency::Async<void> setMuted(bool muted, std::uint32_t id);
    // Rebuilds on another output (absent: the default); throws as addChannel.
    concurrency::Async<void> setOutput(std::optional<std::string> outputUID, std::uint32_t id);
    // Rebuilds with the stored settings, so an absent output follows the current default.
    concurrency::Async<void> rebuild(std::uint32_t id);
    // Rebuilds on the default output every session that follows it and was built on another
    // device. A rebuild that fails leaves its application without a session, as a failed
    // reroute does.
    concurrency::Async<void> followDefaultOutput();

    concurrency::Async<std::optional<std::string>> outputUID(std::uint32_t id);
    concurrency::Async<bool> isControlled(std::uint32_t id);
    // The peak of each session's last IO cycle; 0 for one whose block has not run since the last
    // reading.
    concurrency::Async<std::unordered_map<std::uint32_t, float>> peaks();
    concurrency::Async<std::optional<MetricsReading>> metrics(std::uint32_t id);

    // Absent: nothing is audible. False: the probe could not be built or heard only silence.
    // What its clean-up cannot destroy is destroyed by the restoration retries.
    concurrency::Async<std::optional<bool>> probeCapture();

    // Absent when there is no session for the id.
    concurrency::Async<std::optional<HardwareTeardownResult>> removeChannel(std::uint32_t id);
    // One result per session, in ascending order of id.
    concurrency::Async<std::vector<HardwareTeardownResult>> teardownAll();

  private:
    HardwareController();

    // The synchronous bodies of the operations above; run on the actor.
    void build(const AudioApp& app, float gain, bool muted, std::optional<std::string> outputUID);
    void rebuildSession(std::uint32_t id, std::optional<std::string> outputUID);
    std::optional<HardwareTeardownResult> removeSession(std::uint32_t id);
    // Every session, or only those whose last teardown failed (a retry pass).
    std::vector<HardwareTeardownResult> teardownSessions(bool onlyFailed = false);
    HardwareTeardownResult teardown(TapSession& session);
    void recordTeardownFailure(const HardwareTeardownResult& result);
    void ensureRetryLoop();
    concurrency::Async<bool> retryPass();
    // The probe's clean-up; started: the device was started.
    void destroyProbe(const AudioApp& target, AudioObjectID tapID, AudioObjectID aggID,
                      AudioDeviceIOProcID ioProc, bool started);
    // True when nothing a probe left behind is alive any more.
    bool destroyProbeRemains();

    std::map<std::uint32_t, std::unique_ptr<TapSession>> sessions_;  // ascending id
    // What probes' clean-ups could not destroy; the retry loop destroys it.
    std::vector<std::unique_ptr<TapSession>> probeRemains_;
    const std::shared_ptr<dispatch::DispatchQueue> ioQueue_;
    concurrency::Task teardownRetryTask_;  // empty while no retry loop runs
    std::optional<std::string> restorationFailure_;
};

}  // namespace tavrin
