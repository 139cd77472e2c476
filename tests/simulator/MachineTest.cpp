/*
 * Drives a simulated audio machine through the Core Audio style calls an application would make
 * and compares the rendered samples with computed ones. The usual path is a process, a tap on it,
 * an aggregate device around the tap, and an IO proc that copies the tapped input to the output.
 * Most steps render single cycles by hand, so the expected samples are known exactly; the last two
 * tests let the device clock run on real threads. The fixture's machine must be installed before
 * the global audio calls are used, and failures can be injected into those calls to test error
 * paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <numeric>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "simulator/Machine.h"
#include "support/TestRuntime.h"

namespace tavrin::simulator {
namespace {

// A ramp the length of two cycles, so each rendered cycle shows where it came from.
Samples ramp(UInt32 frames) {
    // The size is frames times two channels times two cycles: 64 frames give 256 samples, the
    // first 128 for even cycles and the rest for odd ones. Below 997 samples the ramp does not
    // repeat, so no two samples are equal and a shifted or swapped cycle shows up in a comparison.
    Samples samples;
    samples.interleaved.resize(std::size_t(frames) * 2 * 2);
    for (std::size_t i = 0; i < samples.interleaved.size(); ++i) {
        samples.interleaved[i] = float(i % 997) / 1000.0f - 0.5f;
    }
    return samples;
}

// Computes what a device should play in its given cycle, counted from 0, when the source loops.
// With 64 frames a cycle is 128 samples, so cycle 1 starts at sample 128 and cycle 2 at 256 % 256
// = 0, the same samples as cycle 0. The gain is applied with the same float product as in
// startGainProc, which lets tests compare with exact equality.
std::vector<float> cycleOf(const Samples& source, std::uint64_t cycle, UInt32 frames,
                           float gain = 1.0f) {
    std::vector<float> out(std::size_t(frames) * 2);
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = gain * source.interleaved[(cycle * out.size() + k) % source.interleaved.size()];
    }
    return out;
}

class MachineTest : public ::testing::Test {
  protected:
    static constexpr UInt32 kFrames = 64;

    void SetUp() override {
        // The audio functions used below take no machine argument, so this one has to be installed
        // before the first of them is called.
        machine.install();
        // The first device with output becomes the default output, and processes play there. That
        // is why the tests hear the player on the speakers without choosing a device.
        speakers = machine.addDevice({.uid = "spk", .name = "Speakers", .framesPerCycle = kFrames});
        player =
            machine.addProcess({.pid = 400, .bundleID = "com.example.player", .source = source});
    }

    // Returns the new tap's ID, or 0 if the call failed, in which case the test is marked as
    // failed but goes on. The name carries the process ID, which the live object and predicate
    // tests rely on.
    AudioObjectID createTap(AudioObjectID process, SInt32 mute = CATapMuted) {
        auto description = CATapDescription::stereoMixdownOfProcesses({process});
        description.setName("tap of " + std::to_string(process));
        description.setPrivate(true);
        description.setMuteBehavior(mute);
        AudioObjectID tap = 0;
        EXPECT_EQ(AudioHardwareCreateProcessTap(&description, &tap), noErr);
        return tap;
    }

    std::string tapUID(AudioObjectID tap) {
        const AudioObjectPropertyAddress address{kAudioTapPropertyUID,
                                                 kAudioObjectPropertyScopeGlobal, 0};
        CFStringRef uid = nullptr;
        UInt32 size = sizeof uid;
        EXPECT_EQ(AudioObjectGetPropertyData(tap, &address, 0, nullptr, &size, &uid), noErr);
        std::string text = CFStringGetUTF8(uid);
        // The string belongs to the caller after the read. Without this release
        // liveObjects().cfStrings would count it, and the test that expects exactly one held
        // string would fail.
        CFRelease(uid);
        return text;
    }

    // Describes an aggregate whose main device and single sub-device are the same device, with one
    // tap as its input. The UID is built from the tap ID, so tap 12 gives "agg-12" and aggregates
    // on different taps do not collide. The order of the keys matters too: the live objects test
    // expects them back in this order.
    AggregateDeviceDescription aggregateOn(const std::string& mainUID, AudioObjectID tap) {
        return {{"name", "agg"},
                {"uid", "agg-" + std::to_string(tap)},
                {"master", mainUID},
                {"private", 1},
                {"stacked", 0},
                {"tapautostart", 1},
                {"subdevices", {{{"uid", mainUID}}}},
                {"taps", {{{"uid", tapUID(tap)}, {"drift", 1}}}}};
    }

    AudioObjectID createAggregate(AudioObjectID tap) {
        auto description = aggregateOn("spk", tap);
        AudioObjectID device = 0;
        EXPECT_EQ(AudioHardwareCreateAggregateDevice(&description, &device), noErr);
        return device;
    }

    // An IO proc that plays its input times the gain.
    AudioDeviceIOProcID startGainProc(AudioObjectID aggregate, float gain,
                                      std::shared_ptr<dispatch::DispatchQueue> queue = nullptr) {
        AudioDeviceIOProcID proc = nullptr;
        auto block = [gain](const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                            AudioBufferList* out, const AudioTimeStamp*) {
            const auto& input = in->mBuffers[0];
            auto& output = out->mBuffers[0];
            // The byte size covers both interleaved channels of 4-byte floats: 64 frames are 512
            // bytes, hence 128 samples to copy.
            for (UInt32 k = 0; k < input.mDataByteSize / 4; ++k) {
                static_cast<float*>(output.mData)[k] = gain * static_cast<float*>(input.mData)[k];
            }
        };
        EXPECT_EQ(AudioDeviceCreateIOProcIDWithBlock(&proc, aggregate, std::move(queue), block),
                  noErr);
        EXPECT_EQ(AudioDeviceStart(aggregate, proc), noErr);
        return proc;
    }

    // Advances the speakers by exactly one cycle and returns its samples. Each call therefore
    // moves the cycle number that the next cycleOf comparison must use.
    std::vector<float> renderNext() {
        EXPECT_TRUE(machine.renderCycle(speakers));
        return machine.played(speakers).samples;
    }

    Samples source = ramp(kFrames);
    Machine machine;
    AudioObjectID speakers = 0;
    AudioObjectID player = 0;
};

// The source position follows the device's cycle count, also while the tap mutes the process. The
// three renders are cycles 0, 1 and 2: the second is silent, and the third plays the samples of
// cycle 2 and not those that were muted.
TEST_F(MachineTest, MutingTapSilencesItsProcessUntilDestroyed) {
    EXPECT_EQ(renderNext(), cycleOf(source, 0, kFrames));

    AudioObjectID tap = createTap(player);
    EXPECT_TRUE(machine.isMutedByTap(player));
    EXPECT_EQ(renderNext(), std::vector<float>(kFrames * 2, 0.0f));
    EXPECT_EQ(machine.played(speakers).peak, 0.0f);

    ASSERT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
    EXPECT_FALSE(machine.isMutedByTap(player));
    EXPECT_EQ(renderNext(), cycleOf(source, 2, kFrames));
    EXPECT_EQ(machine.played(speakers).cycles, 3u);
}

// A tap by itself does not take the sound away; its mute behavior decides. No IO proc is started
// here, so the samples heard are the process's own.
TEST_F(MachineTest, UnmutedTapLeavesItsProcessAudible) {
    createTap(player, CATapUnmuted);
    EXPECT_FALSE(machine.isMutedByTap(player));
    EXPECT_EQ(renderNext(), cycleOf(source, 0, kFrames));
}

TEST_F(MachineTest, AggregatePlaysTheTapThroughItsIOBlock) {
    AudioObjectID tap = createTap(player);
    AudioObjectID aggregate = createAggregate(tap);
    AudioDeviceIOProcID proc = startGainProc(aggregate, 1.5f);

    EXPECT_EQ(renderNext(), cycleOf(source, 0, kFrames, 1.5f));

    ASSERT_EQ(AudioDeviceStop(aggregate, proc), noErr);
    EXPECT_EQ(renderNext(), std::vector<float>(kFrames * 2, 0.0f)) << "muted and not played";
}

TEST_F(MachineTest, IOBlocksAddToWhatTheDevicePlays) {
    // A second process plays normally beside a tapped one played at half gain.
    Samples other = ramp(kFrames);
    // Negating and quartering the second source makes it differ from the tapped one at half gain,
    // so the sum shows if either part is lost or swapped.
    for (float& x : other.interleaved) x = -x / 4;
    machine.addProcess({.pid = 401, .bundleID = "com.example.other", .source = other});
    startGainProc(createAggregate(createTap(player)), 0.5f);

    auto played = renderNext();
    auto expected = cycleOf(source, 0, kFrames, 0.5f);
    auto direct = cycleOf(other, 0, kFrames);
    // The expected mix is the tapped process at half gain plus the untapped one at full level.
    // Both use cycle 0, as the two sources run on the same device cycle.
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] += direct[k];
    EXPECT_EQ(played, expected);
}

TEST_F(MachineTest, OnlyRunningProcessesOnTheDefaultOutputPlay) {
    machine.setRunningOutput(player, false);
    // Before any cycle has been rendered, the peak already reads as zero.
    EXPECT_EQ(machine.played(speakers).peak, 0.0f);
    renderNext();
    EXPECT_EQ(machine.played(speakers).peak, 0.0f);

    machine.setRunningOutput(player, true);
    // The silent cycle above counted as cycle 0, so the process comes back at cycle 1 and does not
    // start its source afresh.
    EXPECT_EQ(renderNext(), cycleOf(source, 1, kFrames));

    AudioObjectID headphones = machine.addDevice({.uid = "hp", .framesPerCycle = kFrames});
    machine.setDefaultOutputDevice(headphones);
    renderNext();
    EXPECT_EQ(machine.played(speakers).peak, 0.0f);
    // Each device counts its own cycles. The headphones have rendered none so far, so the process
    // is heard from cycle 0 there, although the speakers have already rendered three.
    ASSERT_TRUE(machine.renderCycle(headphones));
    EXPECT_EQ(machine.played(headphones).samples, cycleOf(source, 0, kFrames));
}

TEST_F(MachineTest, RemovingTheDefaultOutputMovesItToTheNextOutputDevice) {
    // The microphone is added ahead of the headphones and has no output streams, so a search that
    // took merely the next device would pick it wrongly.
    machine.addDevice({.uid = "mic", .outputStreams = 0, .inputStreams = 1});
    AudioObjectID headphones = machine.addDevice({.uid = "hp"});
    machine.removeDevice(speakers);
    EXPECT_EQ(machine.defaultOutputDevice(), headphones);
    // A removed device's ID stays invalid: rendering it reports false. Once the last output device
    // is gone as well, the default is kAudioObjectUnknown, even though the microphone is still
    // there.
    EXPECT_FALSE(machine.renderCycle(speakers));
    machine.removeDevice(headphones);
    EXPECT_EQ(machine.defaultOutputDevice(), kAudioObjectUnknown);
}

// The aggregate loses its main sub-device and stops; its tap goes on muting the process.
TEST_F(MachineTest, AnAggregateWhoseDeviceIsUnpluggedStopsUntilStartedAgain) {
    // The speakers remain the default output, so the player would be heard there. The aggregate is
    // built on the headphones instead, which lets the test tell a muted process from one that
    // falls back to its normal output.
    AudioObjectID headphones = machine.addDevice({.uid = "hp", .framesPerCycle = kFrames});
    const AudioObjectID tap = createTap(player);
    auto description = aggregateOn("hp", tap);
    AudioObjectID aggregate = 0;
    ASSERT_EQ(AudioHardwareCreateAggregateDevice(&description, &aggregate), noErr);
    AudioDeviceIOProcID proc = startGainProc(aggregate, 1.5f);
    ASSERT_TRUE(machine.renderCycle(headphones));
    ASSERT_EQ(machine.played(headphones).samples, cycleOf(source, 0, kFrames, 1.5f));

    machine.removeDevice(headphones);
    // The IO proc survives the removal as an object, merely no longer started. Its ID therefore
    // remains valid for the later start, stop and destroy calls.
    ASSERT_EQ(machine.liveObjects().ioProcs.size(), 1u);
    EXPECT_FALSE(machine.liveObjects().ioProcs[0].started);
    EXPECT_TRUE(machine.isMutedByTap(player));
    EXPECT_EQ(renderNext(), std::vector<float>(kFrames * 2, 0.0f)) << "silent everywhere";
    // With the main device gone there is nothing to run on, so the start is refused with a status
    // of its own and not treated as a bad proc ID.
    EXPECT_EQ(AudioDeviceStart(aggregate, proc), kAudioHardwareNotRunningError);

    // Plugged in again, the aggregate has its device back but plays only once started.
    headphones = machine.addDevice({.uid = "hp", .framesPerCycle = kFrames});
    // The device added again has a new cycle count and the aggregate finds it by its UID "hp".
    // This first cycle, number 0, is silent because the proc was not restarted, so the sound heard
    // below is cycle 1.
    ASSERT_TRUE(machine.renderCycle(headphones));
    EXPECT_EQ(machine.played(headphones).peak, 0.0f);
    ASSERT_EQ(AudioDeviceStart(aggregate, proc), noErr);
    ASSERT_TRUE(machine.renderCycle(headphones));
    EXPECT_EQ(machine.played(headphones).samples, cycleOf(source, 1, kFrames, 1.5f));

    // Unplugs the device a second time to show that stopping and destroying everything also
    // succeeds without it. Teardown code need not check first whether the device is present.
    machine.removeDevice(headphones);
    EXPECT_EQ(AudioDeviceStop(aggregate, proc), noErr);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(aggregate, proc), noErr);
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(aggregate), noErr);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
    // Destroying the tap gives the player back to the speakers. They rendered one cycle earlier,
    // the silent one, so this is their cycle 1.
    EXPECT_EQ(renderNext(), cycleOf(source, 1, kFrames));
}

TEST_F(MachineTest, InjectedFailuresRunOutAfterTheirCount) {
    struct Case {
        int times;
        std::vector<OSStatus> results;  // four taps in a row
    };
    const OSStatus fail = kAudioHardwareUnspecifiedError;
    // Each matching call uses up one injected failure. With a count of 3, the first three taps
    // fail and the fourth succeeds; kAlways does not run out.
    for (const auto& c : std::vector<Case>{{1, {fail, noErr, noErr, noErr}},
                                           {3, {fail, fail, fail, noErr}},
                                           {kAlways, {fail, fail, fail, fail}}}) {
        machine.failCall(Call::CreateProcessTap, fail, c.times);
        std::vector<OSStatus> results;
        for (int i = 0; i < 4; ++i) {
            auto description = CATapDescription::stereoMixdownOfProcesses({player});
            AudioObjectID tap = 0;
            results.push_back(AudioHardwareCreateProcessTap(&description, &tap));
            // The tap ID and the status must agree: zero on failure, a real ID on success.
            EXPECT_EQ(tap == 0, results.back() != noErr);
        }
        EXPECT_EQ(results, c.results) << "times " << c.times;
        // Drops what is left of the injected failure, so that one case cannot reach into the next.
        machine.clearFailures();
    }
    // The taps are not destroyed between cases, so the successes add up: three from the first
    // case, one from the second and none from the third.
    EXPECT_EQ(machine.liveObjects().taps.size(), 4u) << "a failed call creates nothing";
}

TEST_F(MachineTest, SuccessWithoutAnObjectCanBeInjected) {
    // An injected noErr still replaces the real call. The caller sees success but gets no object,
    // which is a result that checking the status alone would miss.
    machine.failCall(Call::CreateAggregateDevice, noErr);
    auto description = aggregateOn("spk", createTap(player));
    // The start value of 99 shows that the call writes zero to the ID and does not just leave it
    // alone.
    AudioObjectID device = 99;
    EXPECT_EQ(AudioHardwareCreateAggregateDevice(&description, &device), noErr);
    EXPECT_EQ(device, 0u);
    EXPECT_TRUE(machine.liveObjects().aggregates.empty());
}

TEST_F(MachineTest, PredicateFailuresSeeTheCallAndItsTarget) {
    // This tap is made before the failures are set up, so the property failure below has a valid
    // object to refer to.
    AudioObjectID probeTap = createTap(player);
    machine.failWhen(
        [](const CallRecord& r) { return r.call == Call::CreateProcessTap && r.name == "Probe"; },
        kAudioHardwareIllegalOperationError);
    // This failure is tied to one object and one property. It does not depend on the predicate
    // above, which looks at the call and the name.
    machine.failPropertyRead(probeTap, kAudioTapPropertyUID, kAudioHardwareBadObjectError);

    auto probe = CATapDescription::stereoMixdownOfProcesses({player});
    probe.setName("Probe");
    AudioObjectID tap = 0;
    EXPECT_EQ(AudioHardwareCreateProcessTap(&probe, &tap), kAudioHardwareIllegalOperationError);
    // createTap names its tap after the process, so the predicate does not match and the same call
    // goes through.
    EXPECT_NE(createTap(player), 0u) << "another name is not matched";

    const AudioObjectPropertyAddress uid{kAudioTapPropertyUID, kAudioObjectPropertyScopeGlobal, 0};
    CFStringRef string = nullptr;
    UInt32 size = sizeof string;
    EXPECT_EQ(AudioObjectGetPropertyData(probeTap, &uid, 0, nullptr, &size, &string),
              kAudioHardwareBadObjectError);
    // The failed read leaves the caller's pointer as it was, so there is no string to release
    // here.
    EXPECT_EQ(string, nullptr);
}

TEST_F(MachineTest, CallLogKeepsOrderTargetsAndStatuses) {
    AudioObjectID tap = createTap(player);
    AudioObjectID aggregate = createAggregate(tap);
    AudioDeviceIOProcID proc = startGainProc(aggregate, 1.0f);
    // Clears the calls made while setting up, so the expected list starts with the stop. The
    // failure is injected afterwards and does not add an entry itself.
    machine.clearCallLog();
    machine.failCall(Call::DestroyAggregateDevice, -50);

    EXPECT_EQ(AudioDeviceStop(aggregate, proc), noErr);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(aggregate, proc), noErr);
    // The refused call is logged with the status it returned. Teardown goes on after it, and the
    // tap can be destroyed although the aggregate that uses it still exists.
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(aggregate), -50);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);

    std::vector<std::tuple<Call, AudioObjectID, OSStatus>> calls;
    for (const auto& r : machine.callLog()) calls.emplace_back(r.call, r.object, r.status);
    EXPECT_EQ(calls, (std::vector<std::tuple<Call, AudioObjectID, OSStatus>>{
                         {Call::DeviceStop, aggregate, noErr},
                         {Call::DestroyIOProcID, aggregate, noErr},
                         {Call::DestroyAggregateDevice, aggregate, -50},
                         {Call::DestroyProcessTap, tap, noErr}}));
}

TEST_F(MachineTest, LiveObjectsListWhatCallersCreatedAndHold) {
    EXPECT_TRUE(machine.liveObjects().empty());
    AudioObjectID tap = createTap(player);
    AudioObjectID aggregate = createAggregate(tap);
    AudioDeviceIOProcID proc = startGainProc(aggregate, 1.0f);

    const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                                          0};
    CFStringRef held = nullptr;
    UInt32 size = sizeof held;
    // The string read here is kept on purpose, to be counted below. The UID string read inside
    // createAggregate has been released by then, so the count is one and not two.
    ASSERT_EQ(AudioObjectGetPropertyData(aggregate, &name, 0, nullptr, &size, &held), noErr);

    LiveObjects live = machine.liveObjects();
    ASSERT_EQ(live.taps.size(), 1u);
    EXPECT_EQ(live.taps[0].description.name(), "tap of " + std::to_string(player));
    EXPECT_TRUE(live.taps[0].description.isPrivate());
    EXPECT_EQ(live.taps[0].description.processes(), std::vector<AudioObjectID>{player});
    ASSERT_EQ(live.aggregates.size(), 1u);
    EXPECT_EQ(live.aggregates[0].mainDeviceUID, "spk");
    // The aggregate refers to its taps by UID and not by object ID, so the two lists are matched
    // through the UID that the tap itself reports.
    EXPECT_EQ(live.aggregates[0].tapUIDs, std::vector<std::string>{live.taps[0].uid});
    // The description comes back with its keys in the order given, including those that, like
    // "tapautostart", have no field of their own checked here.
    std::vector<std::string> keys;
    for (const auto& item : live.aggregates[0].description.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "uid", "master", "private", "stacked",
                                              "tapautostart", "subdevices", "taps"}));
    ASSERT_EQ(live.ioProcs.size(), 1u);
    EXPECT_EQ(live.ioProcs[0].id, proc);
    EXPECT_TRUE(live.ioProcs[0].started);
    EXPECT_EQ(live.cfStrings, 1);

    // The final check for no live objects also covers strings, so this reference has to be given
    // back first.
    CFRelease(held);
    // An aggregate's IO procs go with it.
    ASSERT_EQ(AudioHardwareDestroyAggregateDevice(aggregate), noErr);
    ASSERT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
    EXPECT_TRUE(machine.liveObjects().empty());
}

TEST_F(MachineTest, MalformedAggregateDescriptionsAreRefused) {
    // This valid tap stays alive through all the cases. It is read again at the end to show that
    // refused descriptions leave existing taps alone.
    const std::string tap = tapUID(createTap(player));
    struct Case {
        const char* what;
        AggregateDeviceDescription description;
        OSStatus status;
    };
    // Each case breaks one rule, and the status tells the kinds apart: a malformed entry is an
    // illegal operation, an unknown or absent main device a bad device, and an unknown tap a bad
    // object. The last case is accepted, since a name of the wrong type is tolerated. Most cases
    // can reuse the UID "a" because a refused call creates nothing.
    const std::vector<Case> cases{
        {"not a dictionary", AggregateDeviceDescription::array({1, 2}),
         kAudioHardwareIllegalOperationError},
        {"no uid", {{"name", "a"}, {"master", "spk"}}, kAudioHardwareIllegalOperationError},
        {"a uid of another device",
         {{"uid", "spk"}, {"master", "spk"}},
         kAudioHardwareIllegalOperationError},
        {"an unknown main device",
         {{"uid", "a"}, {"master", "nowhere"}},
         kAudioHardwareBadDeviceError},
        {"no main device at all", {{"uid", "a"}}, kAudioHardwareBadDeviceError},
        {"an unknown tap",
         {{"uid", "a"}, {"master", "spk"}, {"taps", {{{"uid", "no tap"}}}}},
         kAudioHardwareBadObjectError},
        {"taps not a list",
         {{"uid", "a"}, {"master", "spk"}, {"taps", "x"}},
         kAudioHardwareIllegalOperationError},
        {"a sub-device without uid",
         {{"uid", "a"}, {"master", "spk"}, {"subdevices", {{{"x", 1}}}}},
         kAudioHardwareIllegalOperationError},
        {"a flag of the wrong type",
         {{"uid", "a"}, {"master", "spk"}, {"private", "yes"}},
         kAudioHardwareIllegalOperationError},
        {"a name of the wrong type", {{"uid", "a"}, {"master", "spk"}, {"name", 5}}, noErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioObjectID device = 0;
        EXPECT_EQ(AudioHardwareCreateAggregateDevice(&c.description, &device), c.status);
        // Removes the aggregate of the accepted case, which would otherwise break the check for an
        // empty list after the loop.
        if (device) AudioHardwareDestroyAggregateDevice(device);
    }
    EXPECT_TRUE(machine.liveObjects().aggregates.empty());
    // The main device defaults to the first sub-device.
    AggregateDeviceDescription bySubDevice{{"uid", "b"}, {"subdevices", {{{"uid", "spk"}}}}};
    // The description has no "master" entry but does list the speakers as a sub-device. That is
    // enough, whereas the case above with neither was refused.
    AudioObjectID device = 0;
    EXPECT_EQ(AudioHardwareCreateAggregateDevice(&bySubDevice, &device), noErr);
    EXPECT_EQ(machine.liveObjects().aggregates.at(0).mainDeviceUID, "spk");
    EXPECT_EQ(tap, machine.liveObjects().taps.at(0).uid);
}

TEST_F(MachineTest, BadTargetsGetErrorStatuses) {
    // The two descriptions fail differently: an empty process list is an illegal operation, while
    // a list naming an ID that does not exist is a bad object.
    auto none = CATapDescription::stereoMixdownOfProcesses({});
    auto unknown = CATapDescription::stereoMixdownOfProcesses({4242});
    AudioObjectID tap = 0;
    EXPECT_EQ(AudioHardwareCreateProcessTap(&none, &tap), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioHardwareCreateProcessTap(&unknown, &tap), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(4242), kAudioHardwareBadObjectError);
    // The speakers are a live device but not an aggregate, so this call must refuse them and leave
    // them in place.
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(speakers), kAudioHardwareBadObjectError);
    EXPECT_EQ(machine.addDevice({.uid = "spk"}), kAudioObjectUnknown) << "UIDs are unique";

    AudioDeviceIOProcID proc = nullptr;
    auto block = [](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*) {};
    // IO procs are accepted on aggregates, not on a plain device, even when that device exists and
    // has output.
    EXPECT_EQ(AudioDeviceCreateIOProcIDWithBlock(&proc, speakers, nullptr, block),
              kAudioHardwareBadDeviceError);
    AudioObjectID aggregate = createAggregate(createTap(player));
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(&proc, aggregate, nullptr, block), noErr);
    // A proc ID is valid together with the aggregate it was created on. After its destruction the
    // same value is refused by start, stop and destroy alike, so a second destroy returns an error
    // and does no harm to others.
    EXPECT_EQ(AudioDeviceStart(speakers, proc), kAudioHardwareBadObjectError) << "wrong device";
    EXPECT_EQ(AudioDeviceDestroyIOProcID(aggregate, proc), noErr);
    EXPECT_EQ(AudioDeviceStart(aggregate, proc), kAudioHardwareBadObjectError) << "destroyed";
    EXPECT_EQ(AudioDeviceStop(aggregate, proc), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(aggregate, proc), kAudioHardwareBadObjectError);
}

TEST_F(MachineTest, PropertyReadsCheckTheBufferSize) {
    const AudioObjectPropertyAddress bundle{kAudioProcessPropertyBundleID,
                                            kAudioObjectPropertyScopeGlobal, 0};
    // A string property is returned as a CFStringRef, a pointer of 8 bytes on a 64-bit platform,
    // so this 4-byte buffer cannot hold it. The size is checked before the string is made;
    // otherwise the refused read would leak one.
    std::uint32_t tooSmall = 0;
    UInt32 size = sizeof tooSmall;
    EXPECT_EQ(AudioObjectGetPropertyData(player, &bundle, 0, nullptr, &size, &tooSmall),
              kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(machine.liveObjects().cfStrings, 0) << "no string made for a refused read";

    // A list read fills what fits and reports it.
    machine.addProcess({.pid = 402});
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyProcessObjectList,
                                          kAudioObjectPropertyScopeGlobal, 0};
    UInt32 listSize = 0;
    // The size query is how a caller learns how much room a list needs: two processes at 4 bytes
    // per ID make 8.
    ASSERT_EQ(
        AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &listSize),
        noErr);
    EXPECT_EQ(listSize, 8u);
    AudioObjectID first = 0;
    // The size is both input and output. Going in, it offers room for one ID; coming back, it says
    // that 4 bytes were written. Unlike the string read, a short list buffer is no error.
    UInt32 oneID = sizeof first;
    ASSERT_EQ(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &oneID, &first),
        noErr);
    EXPECT_EQ(first, player);
    EXPECT_EQ(oneID, 4u);
}

TEST_F(MachineTest, RunningApplicationsByPidAndBundleID) {
    // Both processes have an application record but no audio object, the reverse of the player
    // with pid 400. The two properties are independent, and the lookups below go by the record.
    machine.addProcess({.pid = 500,
                        .bundleID = "com.example.app",
                        .application = ApplicationRecord{"App", "/icons/app.png"},
                        .hasAudioObject = false});
    // An application without a name still counts as running and is found by its bundle ID.
    machine.addProcess({.pid = 501,
                        .bundleID = "com.example.app",
                        .application = ApplicationRecord{std::nullopt},
                        .hasAudioObject = false});
    using appkit::RunningApplication;
    auto app = RunningApplication::runningApplicationWithProcessIdentifier(500);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName, "App");
    ASSERT_TRUE(app->icon);
    EXPECT_EQ(app->icon->path, "/icons/app.png");
    EXPECT_FALSE(RunningApplication::runningApplicationWithProcessIdentifier(400))
        << "an audio process is no running application unless it has a record";

    auto both = RunningApplication::runningApplicationsWithBundleIdentifier("com.example.app");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].processIdentifier, 500) << "in launch order";
    machine.removeProcess(500);
    // The earlier result is a list of its own, so the lookup is repeated to see the removal.
    both = RunningApplication::runningApplicationsWithBundleIdentifier("com.example.app");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].processIdentifier, 501);
}

TEST_F(MachineTest, UnderTheTestRuntimeBlocksRunOnTheTestThreadWithinTheCycle) {
    // The runtime is set up before the queue is made and outlives it in this scope. With it, the
    // block's output is already in the samples when renderNext returns, so no waiting is needed.
    TestRuntime runtime;
    auto queue = std::make_shared<dispatch::DispatchQueue>(
        "test.ioproc", dispatch::QualityOfService::userInteractive);
    startGainProc(createAggregate(createTap(player)), 2.0f, queue);
    EXPECT_EQ(renderNext(), cycleOf(source, 0, kFrames, 2.0f));
}

// The tone follows amplitude * sin(2 pi f t) on both channels, across cycle boundaries too.
TEST_F(MachineTest, ToneIsASineOfTheFrameTime) {
    // The player is removed so that its ramp does not mix with the tone.
    machine.removeProcess(400);
    machine.addProcess({.pid = 401, .bundleID = "com.example.tone", .source = Tone{997.0f, 0.5f}});
    for (std::uint64_t cycle = 0; cycle < 3; ++cycle) {
        const auto played = renderNext();
        ASSERT_EQ(played.size(), std::size_t(kFrames) * 2);
        for (UInt32 i = 0; i < kFrames; ++i) {
            // Time runs on over the cycles: frame 0 of cycle 1 is at 64 / 48000 seconds. At 997 Hz
            // a cycle holds about 1.33 periods, so a phase that restarted with each cycle would
            // miss the expected values.
            const double t = double(cycle * kFrames + i) / 48000.0;
            const float expected = 0.5f * float(std::sin(2.0 * std::numbers::pi * 997.0 * t));
            // The tolerance covers rounding between the two ways to compute the sine. The channels
            // are compared exactly because both carry the same value.
            ASSERT_NEAR(played[2 * i], expected, 1e-6f) << "cycle " << cycle << ", frame " << i;
            ASSERT_EQ(played[2 * i + 1], played[2 * i]);
        }
    }
}

// Blocks that share a queue, and one without a queue: each runs once a cycle on its own buffers.
TEST_F(MachineTest, EveryStartedBlockPlaysOnceACycle) {
    TestRuntime runtime;
    auto queue = std::make_shared<dispatch::DispatchQueue>(
        "test.ioproc", dispatch::QualityOfService::userInteractive);
    // Three taps on the same process each receive its full signal, so the gains add up to 1 + 2 +
    // 4 = 7. Leaving out one block would give 6, 5 or 3, which tells which one was missed.
    startGainProc(createAggregate(createTap(player)), 1.0f, queue);
    startGainProc(createAggregate(createTap(player)), 2.0f);
    startGainProc(createAggregate(createTap(player)), 4.0f, queue);
    for (std::uint64_t cycle = 0; cycle < 2; ++cycle) {
        const auto played = renderNext();
        const auto expected = cycleOf(source, cycle, kFrames, 7.0f);
        ASSERT_EQ(played.size(), expected.size());
        for (std::size_t k = 0; k < played.size(); ++k) {
            // Three scaled values are summed in float here, while the expected value is a single
            // product, so the two may differ in the last digits.
            ASSERT_NEAR(played[k], expected[k], 1e-5f) << "cycle " << cycle << ", sample " << k;
        }
    }
}

// Real threads: the device renders on its own clock thread and runs each cycle's block as the IO
// queue's job of the moment: in place while the queue is idle, never beside a job of the queue's.
TEST_F(MachineTest, ClockThreadRunsBlocksAsTheirQueuesJob) {
    auto queue = std::make_shared<dispatch::DispatchQueue>(
        "test.ioproc", dispatch::QualityOfService::userInteractive);
    // The first job on the queue reports which thread the queue uses. Waiting for its future makes
    // sure the ID is known before the block compares against it.
    std::promise<std::thread::id> queueThreadOf;
    queue->async([&] { queueThreadOf.set_value(std::this_thread::get_id()); });
    const std::thread::id queueThread = queueThreadOf.get_future().get();
    // These are atomic because the clock thread, the queue's thread and the test thread share
    // them. The block and the jobs hold references to them, so the clock must be stopped and the
    // queue drained before they go out of scope.
    std::atomic<bool> queueJobRunning{false};
    std::atomic<int> calls{0};
    std::atomic<int> besideAQueueJob{0};
    std::atomic<int> onTheClockThread{0};
    AudioObjectID aggregate = createAggregate(createTap(player));
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(
                  &proc, aggregate, queue,
                  [&](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                      AudioBufferList*, const AudioTimeStamp*) {
                      ++calls;
                      // The flag is set while one of the queue's own jobs runs. Seeing it here
                      // would mean that the block ran at the same time as that job.
                      if (queueJobRunning) ++besideAQueueJob;
                      if (std::this_thread::get_id() != queueThread) ++onTheClockThread;
                  }),
              noErr);
    ASSERT_EQ(AudioDeviceStart(aggregate, proc), noErr);

    machine.startClock(speakers);
    ASSERT_TRUE(machine.waitForCycles(speakers, 5, std::chrono::seconds(10)));
    EXPECT_GT(onTheClockThread.load(), 0) << "an idle queue woke its thread for the block";
    // The queue busy with jobs of its own meanwhile.
    const auto busyUntil = machine.played(speakers).cycles + 20;
    while (machine.played(speakers).cycles < busyUntil) {
        queue->async([&] {
            queueJobRunning = true;
            // The fence keeps the compiler from removing the empty loop, which gives the job some
            // length and a block running beside it a chance to be noticed.
            for (int i = 0; i < 1000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
            queueJobRunning = false;
        });
        std::this_thread::yield();
    }
    machine.stopClock(speakers);
    // Waits for the jobs still queued, which refer to local variables of this test. It also
    // settles the counters before they are read.
    queue->sync([] {});
    EXPECT_EQ(besideAQueueJob.load(), 0);
    // The proc was started before the clock, so each cycle the device rendered called it exactly
    // once. The comparison needs the stopped clock, since both numbers would otherwise go on
    // changing.
    EXPECT_EQ(std::uint64_t(calls.load()), machine.played(speakers).cycles);
}

// Real threads: a clock with nothing to play renders one silent cycle and sleeps; whatever gives
// its device something to play wakes it.
TEST_F(MachineTest, ClockSleepsWhileItsDeviceHasNothingToPlay) {
    // Polls until the condition holds or 30 seconds have passed. The condition is tested first, so
    // one that is already true returns at once.
    const auto eventually = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    // Waits for the clock to sleep, then checks that its last cycle was silent. Reading the sleep
    // state and the cycle count again after the snapshot catches a clock that reports sleep but
    // goes on rendering.
    const auto sleepsAfterSilence = [&] {
        if (!eventually([&] { return machine.clockSleeps(speakers); })) return false;
        const Played played = machine.played(speakers);
        return played.peak == 0.0f && machine.clockSleeps(speakers) &&
               machine.played(speakers).cycles == played.cycles;
    };
    // Asks for three more cycles than have been played, so a count of 5 waits for 8. One would not
    // be enough, as a clock with nothing to play also renders a silent cycle before it sleeps.
    const auto wakes = [&] {
        const std::uint64_t cycles = machine.played(speakers).cycles;
        return machine.waitForCycles(speakers, cycles + 3, std::chrono::seconds(30)) &&
               !machine.clockSleeps(speakers);
    };
    machine.setRunningOutput(player, false);
    machine.startClock(speakers);
    EXPECT_TRUE(sleepsAfterSilence()) << "nothing runs output";

    machine.setRunningOutput(player, true);
    EXPECT_TRUE(wakes()) << "the process plays again";
    const AudioObjectID tap = createTap(player);
    EXPECT_TRUE(sleepsAfterSilence()) << "a tap mutes the only process";

    const AudioObjectID aggregate = createAggregate(tap);
    const AudioDeviceIOProcID proc = startGainProc(aggregate, 1.0f);
    EXPECT_TRUE(wakes()) << "an IO proc of an aggregate on the device started";
    // Stopping the proc leaves the tap in place, so the player stays muted and the device again
    // has nothing to play.
    ASSERT_EQ(AudioDeviceStop(aggregate, proc), noErr);
    EXPECT_TRUE(sleepsAfterSilence()) << "the IO proc stopped";
    // The aggregate still exists with its proc stopped, so what wakes the clock is the process
    // itself, no longer muted.
    ASSERT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
    EXPECT_TRUE(wakes()) << "the tap is gone";

    const AudioObjectID headphones = machine.addDevice({.uid = "hp", .name = "Headphones"});
    machine.startClock(headphones);
    EXPECT_TRUE(eventually([&] { return machine.clockSleeps(headphones); }))
        << "only the default output plays processes";
    // Changing the default output moves the player over: the speakers lose their one source and
    // fall asleep, while the sleeping headphones must wake and render.
    machine.setDefaultOutputDevice(headphones);
    EXPECT_TRUE(sleepsAfterSilence());
    EXPECT_TRUE(machine.waitForCycles(headphones, machine.played(headphones).cycles + 3,
                                      std::chrono::seconds(30)));
    machine.stopClock(speakers);  // a sleeping clock stops at once
    machine.removeDevice(headphones);
    // The speakers are made the default again explicitly, after the headphones are removed with
    // their clock still running.
    machine.setDefaultOutputDevice(speakers);
}

}  // namespace
}  // namespace tavrin::simulator
