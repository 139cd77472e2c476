/*
 * Plays each controlled application through a muted process tap and a private aggregate device
 * whose IO block applies gain and mute, and undoes this on removal. Each coroutine method first
 * hops onto the controller's executor; the plain methods it calls there rely on that and share the
 * sessions, the probe remains and the failure text without a lock. Building goes tap, aggregate,
 * IO proc, start, and teardown goes the opposite way. Objects that refuse to be destroyed stay
 * stored, and one background loop retries them until none is left.
 */
#include "engine/HardwareController.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/AudioProperties.h"
#include "engine/IOBlocks.h"
#include "engine/MixerMath.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Sleep.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UUID.h"

namespace tavrin {

using concurrency::Async;
using concurrency::resumeOn;

namespace {

// The loop sleeps before each pass, so the first retry comes two seconds after the failure.
constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr auto kProbeDuration = std::chrono::milliseconds(600);

// Puts "; " between texts: "a" and "b" give "a; b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const std::string& text : texts) {
        if (!result.empty()) result += "; ";
        result += text;
    }
    return result;
}

// A private tap is visible to this process only. The mute behaviour decides whether the
// application is still heard directly: channels mute it, since their own block plays the sound
// again, while the probe leaves it audible.
CATapDescription tapDescription(AudioObjectID process, std::string name, SInt32 muteBehavior) {
    auto description = CATapDescription::stereoMixdownOfProcesses({process});
    description.setName(std::move(name));
    description.setPrivate(true);
    description.setMuteBehavior(muteBehavior);
    return description;
}

// A private aggregate on the output device holding the one tap; a new UID at every build.
AggregateDeviceDescription aggregateDescription(const std::string& name,
                                                const std::string& outputUID,
                                                const std::string& tapUID) {
    // The output device is both the only sub-device and the main one, so the aggregate runs on its
    // clock. The tap has a clock of its own, and drift compensation keeps it in step with that
    // device.
    AggregateDeviceDescription subDevice;
    subDevice[kAudioSubDeviceUIDKey] = outputUID;
    AggregateDeviceDescription tap;
    tap[kAudioSubTapUIDKey] = tapUID;
    tap[kAudioSubTapDriftCompensationKey] = 1;

    AggregateDeviceDescription description;
    description[kAudioAggregateDeviceNameKey] = name;
    description[kAudioAggregateDeviceUIDKey] = foundation::UUID().uuidString();
    description[kAudioAggregateDeviceMainSubDeviceKey] = outputUID;
    description[kAudioAggregateDeviceIsPrivateKey] = 1;
    description[kAudioAggregateDeviceIsStackedKey] = 0;
    description[kAudioAggregateDeviceTapAutoStartKey] = 1;
    description[kAudioAggregateDeviceSubDeviceListKey] =
        AggregateDeviceDescription::array({subDevice});
    description[kAudioAggregateDeviceTapListKey] = AggregateDeviceDescription::array({tap});
    return description;
}

std::string failureText(const char* call, OSStatus status) {
    return std::string(call) + " (OSStatus " + std::to_string(status) + ")";
}

}  // namespace

// The controller must be owned by a shared_ptr, because ensureRetryLoop takes weak_from_this();
// without such an owner the weak pointer would be empty and the retry loop would end at its first
// pass.
std::shared_ptr<HardwareController> HardwareController::create() {
    return std::shared_ptr<HardwareController>(new HardwareController());
}

// One queue runs the IO blocks of every channel and of the probe.
HardwareController::HardwareController()
    : ioQueue_(std::make_shared<dispatch::DispatchQueue>(
          TAVRIN_BUNDLE_IDENTIFIER ".ioproc", dispatch::QualityOfService::userInteractive)) {}

HardwareController::~HardwareController() = default;

Async<std::optional<std::string>> HardwareController::restorationFailure() {
    co_await resumeOn(executor());
    co_return restorationFailure_;
}

Async<std::vector<AudioApp>> HardwareController::audibleApps() {
    co_await resumeOn(executor());
    co_return enumerateAudibleApps();
}

Async<std::unordered_set<std::uint32_t>> HardwareController::audibleObjectIDs() {
    co_await resumeOn(executor());
    std::unordered_set<std::uint32_t> ids;
    for (const AudioApp& app : enumerateAudibleApps()) ids.insert(app.objectID());
    co_return ids;
}

Async<std::vector<AudioOutputDevice>> HardwareController::outputDevices() {
    co_await resumeOn(executor());
    co_return enumerateOutputDevices();
}

// Includes sessions whose teardown failed, as they stay in the map until a retry succeeds. The
// order is that of the map.
Async<std::vector<std::uint32_t>> HardwareController::controlledAppIDs() {
    co_await resumeOn(executor());
    std::vector<std::uint32_t> ids;
    for (const auto& entry : sessions_) ids.push_back(entry.first);
    co_return ids;
}

Async<std::optional<float>> HardwareController::masterVolume() {
    co_await resumeOn(executor());
    co_return readMasterVolume();
}

Async<bool> HardwareController::setMasterVolume(float volume) {
    co_await resumeOn(executor());
    co_return writeMasterVolume(volume);
}

// Replaces a channel that the same process object already has. Errors come from build as
// HardwareError.
Async<void> HardwareController::addChannel(AudioApp app, float gain, bool muted,
                                           std::optional<std::string> outputUID) {
    co_await resumeOn(executor());
    build(app, gain, muted, std::move(outputUID));
}

// Changes the mix that the running block already shares, so no rebuild is needed. An unknown id is
// ignored.
Async<void> HardwareController::setGain(float gain, std::uint32_t id) {
    co_await resumeOn(executor());
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        it->second->mix->setGain(MixerMath::clampGain(gain));
    }
}

Async<void> HardwareController::setMuted(bool muted, std::uint32_t id) {
    co_await resumeOn(executor());
    if (auto it = sessions_.find(id); it != sessions_.end()) it->second->mix->setMuted(muted);
}

// Moving to another device needs a new aggregate, hence a full rebuild, even when the given UID
// equals the present one. A session whose teardown failed is only waiting to be destroyed, so it
// is left to the retry loop.
Async<void> HardwareController::setOutput(std::optional<std::string> outputUID, std::uint32_t id) {
    co_await resumeOn(executor());
    if (auto it = sessions_.find(id); it != sessions_.end() && !it->second->teardownFailed) {
        rebuildSession(id, std::move(outputUID));
    }
}

Async<void> HardwareController::rebuild(std::uint32_t id) {
    co_await resumeOn(executor());
    if (auto it = sessions_.find(id); it != sessions_.end() && !it->second->teardownFailed) {
        // The UID is copied into the by-value parameter at the call, so it outlives the session
        // that the rebuild destroys.
        rebuildSession(id, it->second->outputUID);
    }
}

Async<void> HardwareController::followDefaultOutput() {
    co_await resumeOn(executor());
    const std::optional<std::string> current = defaultOutputDeviceUID();
    if (!current) co_return;
    // The ids are gathered first because a rebuild erases from and inserts into the map, which
    // would upset a loop running over it. Only channels without a chosen output follow the
    // default: one built on device "A" moves when the default is "B", and stays put when it is
    // still "A".
    std::vector<std::uint32_t> moved;
    for (const auto& [id, session] : sessions_) {
        if (!session->outputUID && !session->teardownFailed && session->deviceUID != *current) {
            moved.push_back(id);
        }
    }
    for (std::uint32_t id : moved) {
        try {
            rebuildSession(id, std::nullopt);
        } catch (const HardwareError&) {
        }
    }
}

Async<std::optional<std::string>> HardwareController::outputUID(std::uint32_t id) {
    co_await resumeOn(executor());
    auto it = sessions_.find(id);
    // Absent both for an unknown id and for a channel that follows the default output;
    // isControlled tells the two apart.
    co_return it == sessions_.end() ? std::nullopt : it->second->outputUID;
}

Async<bool> HardwareController::isControlled(std::uint32_t id) {
    co_await resumeOn(executor());
    co_return sessions_.contains(id);
}

Async<std::unordered_map<std::uint32_t, float>> HardwareController::peaks() {
    co_await resumeOn(executor());
    std::unordered_map<std::uint32_t, float> result;
    for (const auto& [id, session] : sessions_) {
        // A block that has not run since the last reading heard nothing: its aggregate has stopped
        // (its device was unplugged), and the silence gets the channel rebuilt.
        const std::int32_t cycles = session->metrics->cycles();
        // With 40 cycles at the last reading, 40 now gives a peak of 0, while 52 gives the
        // measured peak. Each call moves the mark, so the interval judged is the one between two
        // calls.
        const bool ran = cycles != session->cyclesAtLastPeak;
        session->cyclesAtLastPeak = cycles;
        result.emplace(id, ran ? session->metrics->inPeak() : 0.0f);
    }
    co_return result;
}

// Reads the raw counters and leaves the mark used by peaks() alone, so calling this never makes a
// channel look stopped there.
Async<std::optional<HardwareController::MetricsReading>> HardwareController::metrics(
    std::uint32_t id) {
    co_await resumeOn(executor());
    auto it = sessions_.find(id);
    if (it == sessions_.end()) co_return std::nullopt;
    const MixMetrics& metrics = *it->second->metrics;
    co_return MetricsReading{metrics.inPeak(), metrics.cycles(), metrics.outBufs()};
}

// Absent when there was no such channel. After a failure the channel is still stored and the
// result lists the call that failed.
Async<std::optional<HardwareTeardownResult>> HardwareController::removeChannel(std::uint32_t id) {
    co_await resumeOn(executor());
    co_return removeSession(id);
}

Async<std::vector<HardwareTeardownResult>> HardwareController::teardownAll() {
    co_await resumeOn(executor());
    co_return teardownSessions();
}

void HardwareController::build(const AudioApp& app, float gain, bool muted,
                               std::optional<std::string> outputUID) {
    // The old session goes first; nothing is stored until the device has started.
    if (auto old = removeSession(app.objectID()); old && !old->restored()) {
        // The old remains are still in the map under this id and go on being retried. Building
        // over them would overwrite the only record of objects that are still alive.
        throw HardwareError(joined(old->failures), -1);
    }

    auto session = std::make_unique<TapSession>(app, outputUID);
    // Gain and mute are set before the IO block exists, so its first cycle already uses them.
    session->mix->setGain(MixerMath::clampGain(gain));
    session->mix->setMuted(muted);
    // Destroys whatever the session holds so far and returns the error for the caller to throw.
    // This works because each object's id is stored in the session as soon as it is created. After
    // a failed teardown the session has been moved into the map and the local pointer is null, so
    // the throw must follow at once.
    auto rollBack = [&](std::string step, OSStatus status) {
        // Remains that cannot be destroyed would keep the application muted: they stay as its
        // session and are retried like any failed teardown.
        if (HardwareTeardownResult result = teardown(*session); !result.restored()) {
            recordTeardownFailure(result);
            sessions_[app.objectID()] = std::move(session);
        }
        return HardwareError(std::move(step), status);
    };

    const CATapDescription tap =
        tapDescription(app.objectID(), "TavrinTap-" + std::to_string(app.pid()), CATapMuted);
    AudioObjectID tapID = kAudioObjectUnknown;
    OSStatus status = AudioHardwareCreateProcessTap(&tap, &tapID);
    // Nothing has been stored yet, so there is nothing to roll back.
    if (status != noErr || tapID == kAudioObjectUnknown)
        throw HardwareError("CreateProcessTap", status);
    session->tapID = tapID;

    const std::optional<std::string> tapUID = cfStringProp(tapID, kAudioTapPropertyUID);
    // The status -1 marks failures for which there is no OSStatus to report.
    if (!tapUID) throw rollBack("tap UID", -1);

    // The session keeps both UIDs: outputUID stays absent when the channel follows the default,
    // while deviceUID names the device really used. followDefaultOutput compares the latter with
    // the current default.
    const std::optional<std::string> deviceUID = outputUID ? outputUID : defaultOutputDeviceUID();
    if (!deviceUID) throw rollBack("output device", -1);
    session->deviceUID = *deviceUID;

    const AggregateDeviceDescription aggregate =
        aggregateDescription("TavrinAgg-" + std::to_string(app.pid()), *deviceUID, *tapUID);
    AudioObjectID aggID = kAudioObjectUnknown;
    status = AudioHardwareCreateAggregateDevice(&aggregate, &aggID);
    if (status != noErr || aggID == kAudioObjectUnknown) {
        throw rollBack("CreateAggregateDevice", status);
    }
    session->aggID = aggID;

    AudioDeviceIOProcID ioProc = nullptr;
    // The block gets the session's own mix and metrics, which is how later gain changes reach it
    // and its peaks come back.
    status = AudioDeviceCreateIOProcIDWithBlock(
        &ioProc, aggID, ioQueue_, IOBlocks::makeChannelBlock(session->mix, session->metrics));
    if (status != noErr || ioProc == nullptr) throw rollBack("CreateIOProcID", status);
    session->ioProc = ioProc;

    status = AudioDeviceStart(aggID, ioProc);
    if (status != noErr) throw rollBack("AudioDeviceStart", status);

    sessions_[app.objectID()] = std::move(session);
}

// The app, gain and mute are copied out first because build destroys the session they are read
// from. The id must be in the map, since at() throws otherwise. As the old session goes before the
// new one is built, a failing build doesn't bring it back.
void HardwareController::rebuildSession(std::uint32_t id, std::optional<std::string> outputUID) {
    const TapSession& session = *sessions_.at(id);
    const AudioApp app = session.app;
    const float gain = session.mix->gain();
    const bool muted = session.mix->muted();
    build(app, gain, muted, std::move(outputUID));
}

// Erases the session only once everything it held is destroyed. A success here leaves an earlier
// failure text standing until a teardownSessions run without failures clears it.
std::optional<HardwareTeardownResult> HardwareController::removeSession(std::uint32_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    HardwareTeardownResult result = teardown(*it->second);
    if (result.restored()) {
        sessions_.erase(it);
    } else {
        recordTeardownFailure(result);
    }
    return result;
}

std::vector<HardwareTeardownResult> HardwareController::teardownSessions(bool onlyFailed) {
    std::vector<HardwareTeardownResult> results;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (onlyFailed && !it->second->teardownFailed) {
            ++it;
            continue;
        }
        results.push_back(teardown(*it->second));
        // erase returns the following element, so the walk continues after a removal; a session
        // that failed is kept and stepped over.
        it = results.back().restored() ? sessions_.erase(it) : std::next(it);
    }
    // Only the first failure becomes the text shown; the caller gets them all. A run without
    // failures, even one that found nothing to do, clears the text.
    auto failed = std::find_if(results.begin(), results.end(),
                               [](const HardwareTeardownResult& r) { return !r.restored(); });
    if (failed != results.end()) {
        recordTeardownFailure(*failed);
    } else {
        restorationFailure_.reset();
    }
    return results;
}

// Stops at the first call that fails; a later teardown resumes at the first object still alive.
HardwareTeardownResult HardwareController::teardown(TapSession& session) {
    HardwareTeardownResult result{session.app.objectID(), {}};
    auto failed = [&](const char* call, OSStatus status) {
        result.failures.push_back(failureText(call, status));
        session.teardownFailed = true;
        return result;
    };
    // Each id is reset only after its destroy call succeeds, and that is what makes a repeat
    // resume in the right place. If the aggregate refuses to go, the IO proc is already null, so
    // the next attempt begins at the aggregate and then takes the tap.
    if (session.ioProc != nullptr && session.aggID != kAudioObjectUnknown) {
        // A failing stop leaves the IO proc in place, so the next attempt stops again.
        if (OSStatus s = AudioDeviceStop(session.aggID, session.ioProc); s != noErr) {
            return failed("AudioDeviceStop", s);
        }
        if (OSStatus s = AudioDeviceDestroyIOProcID(session.aggID, session.ioProc); s != noErr) {
            return failed("AudioDeviceDestroyIOProcID", s);
        }
        session.ioProc = nullptr;
    }
    if (session.aggID != kAudioObjectUnknown) {
        if (OSStatus s = AudioHardwareDestroyAggregateDevice(session.aggID); s != noErr) {
            return failed("AudioHardwareDestroyAggregateDevice", s);
        }
        session.aggID = kAudioObjectUnknown;
    }
    if (session.tapID != kAudioObjectUnknown) {
        if (OSStatus s = AudioHardwareDestroyProcessTap(session.tapID); s != noErr) {
            return failed("AudioHardwareDestroyProcessTap", s);
        }
        session.tapID = kAudioObjectUnknown;
    }
    return result;
}

// Keeps only the latest text, for example "Audio restoration for 87 is retrying: AudioDeviceStop
// (OSStatus -50)".
void HardwareController::recordTeardownFailure(const HardwareTeardownResult& result) {
    restorationFailure_ = "Audio restoration for " + std::to_string(result.appID) +
                          " is retrying: " + joined(result.failures);
    ensureRetryLoop();
}

void HardwareController::ensureRetryLoop() {
    if (teardownRetryTask_) return;  // its next pass retries every failed session, this one too
    // The loop holds only a weak pointer while it sleeps, so it doesn't keep the controller alive;
    // the strong one lasts for a single pass. It ends when the controller is gone or a pass
    // returns false.
    teardownRetryTask_ = concurrency::Task::start(
        concurrency::globalExecutor(), [weak = weak_from_this()]() -> Async<void> {
            for (;;) {
                co_await concurrency::sleepFor(kRetryInterval);  // an interrupted sleep counts
                auto self = weak.lock();
                if (!self || !co_await self->retryPass()) co_return;
            }
        });
}

// One pass of the retry loop. It tears down only the sessions whose teardown failed: the healthy
// sessions of other applications stay under control. Deciding to stop and clearing the stored
// loop happen in this one actor step, so a failure recorded at any later moment finds no loop and
// starts a new one.
Async<bool> HardwareController::retryPass() {
    co_await resumeOn(executor());
    // A cancelled pass destroys nothing and goes straight to clearing the stored loop.
    if (!concurrency::isCancelled()) {
        const auto results = teardownSessions(/*onlyFailed=*/true);
        const bool failing =
            std::any_of(results.begin(), results.end(),
                        [](const HardwareTeardownResult& r) { return !r.restored(); });
        // Runs whether or not a session is still failing, so stubborn sessions don't hold up the
        // probe's leftovers.
        const bool probeRemains = !destroyProbeRemains();
        if ((failing || probeRemains) && !concurrency::isCancelled()) co_return true;
    }
    teardownRetryTask_ = {};
    co_return false;
}

// Listens to the first audible application for a moment to learn whether capture delivers sound.
// Absent means that nothing was playing to test with; false means that a setup step failed or only
// silence arrived; true needs at least one cycle and a peak above 0.
Async<std::optional<bool>> HardwareController::probeCapture() {
    co_await resumeOn(executor());
    const std::vector<AudioApp> apps = enumerateAudibleApps();
    if (apps.empty()) co_return std::nullopt;
    const AudioApp& target = apps.front();

    const CATapDescription description =
        tapDescription(target.objectID(), "TavrinProbe", CATapUnmuted);
    AudioObjectID tapID = kAudioObjectUnknown;
    if (AudioHardwareCreateProcessTap(&description, &tapID) != noErr) {
        destroyProbe(target, tapID, kAudioObjectUnknown, nullptr, false);
        co_return false;
    }
    if (tapID == kAudioObjectUnknown) co_return false;

    // Without a tap UID the default device isn't looked up at all, as no aggregate could be built.
    const std::optional<std::string> tapUID = cfStringProp(tapID, kAudioTapPropertyUID);
    const std::optional<std::string> outputUID =
        tapUID ? defaultOutputDeviceUID() : std::optional<std::string>();
    if (!tapUID || !outputUID) {
        destroyProbe(target, tapID, kAudioObjectUnknown, nullptr, false);
        co_return false;
    }

    const AggregateDeviceDescription aggregate =
        aggregateDescription("TavrinProbeAgg", *outputUID, *tapUID);
    AudioObjectID aggID = kAudioObjectUnknown;
    if (AudioHardwareCreateAggregateDevice(&aggregate, &aggID) != noErr ||
        aggID == kAudioObjectUnknown) {
        destroyProbe(target, tapID, kAudioObjectUnknown, nullptr, false);
        co_return false;
    }

    auto probeMetrics = std::make_shared<MixMetrics>();
    AudioDeviceIOProcID ioProc = nullptr;
    if (AudioDeviceCreateIOProcIDWithBlock(&ioProc, aggID, ioQueue_,
                                           IOBlocks::makeProbeBlock(probeMetrics)) != noErr ||
        ioProc == nullptr) {
        destroyProbe(target, tapID, aggID, nullptr, false);
        co_return false;
    }
    if (AudioDeviceStart(aggID, ioProc) != noErr) {
        // The IO proc exists but never ran, so it is destroyed without a stop.
        destroyProbe(target, tapID, aggID, ioProc, false);
        co_return false;
    }

    // Suspends without holding the actor: other operations run meanwhile.
    co_await concurrency::sleepFor(kProbeDuration);
    const bool heard = probeMetrics->cycles() >= 1 && probeMetrics->inPeak() > 0.0f;
    destroyProbe(target, tapID, aggID, ioProc, true);
    co_return heard;
}

// Each call is made whatever the others returned. What survives stays for the retry loop, since
// nothing else would ever destroy it; the probe mutes nothing, so it reports no failure.
void HardwareController::destroyProbe(const AudioApp& target, AudioObjectID tapID,
                                      AudioObjectID aggID, AudioDeviceIOProcID ioProc,
                                      bool started) {
    if (started) AudioDeviceStop(aggID, ioProc);
    // The unknown object id is 0, so an object that was never created counts as gone and no call
    // is made for it.
    const bool ioProcGone = !ioProc || AudioDeviceDestroyIOProcID(aggID, ioProc) == noErr;
    // An aggregate device takes its IO procs with it.
    const bool aggregateGone = !aggID || AudioHardwareDestroyAggregateDevice(aggID) == noErr;
    const bool tapGone = !tapID || AudioHardwareDestroyProcessTap(tapID) == noErr;
    if (ioProcGone && aggregateGone && tapGone) return;
    // The leftovers take the form of a session so that teardown can finish them. They are kept
    // outside the session map, where they would pass for a controlled channel of the target.
    auto remains = std::make_unique<TapSession>(target, std::nullopt);
    remains->tapID = tapGone ? kAudioObjectUnknown : tapID;
    remains->aggID = aggregateGone ? kAudioObjectUnknown : aggID;
    remains->ioProc = ioProcGone || aggregateGone ? nullptr : ioProc;
    probeRemains_.push_back(std::move(remains));
    ensureRetryLoop();
}

// Tries each leftover once and drops those now fully destroyed; true when none remains. Their
// failures don't reach the failure text.
bool HardwareController::destroyProbeRemains() {
    std::erase_if(probeRemains_,
                  [this](const auto& remains) { return teardown(*remains).restored(); });
    return probeRemains_.empty();
}

}  // namespace tavrin
