/*
 * Exercises the functions that read and write audio properties against a simulated machine. Tests
 * add processes, devices and volume controls, inject read or call failures, then compare what the
 * functions return with what the rules allow. Several also check the machine's own state
 * afterwards: stored volumes, the call log and the count of strings not yet released. Injected
 * faults are tied to one object, selector or kind of call, so the order of setup and calls
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/AudioProperties.h"
#include "simulator/Machine.h"

namespace tavrin {
namespace {

using simulator::ApplicationRecord;
using simulator::Call;
using simulator::DeviceSpec;
using simulator::Machine;
using simulator::ProcessSpec;
using simulator::VolumeControl;

// The test framework builds a new fixture for each test, so devices, processes and injected faults
// don't carry over from one test to the next.
class AudioPropertiesTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, which matters because the listing
    // test dereferences the own bundle identifier.
    void SetUp() override {
        machine.install();
        // Enumeration skips this process by its bundle identifier: the test binary has one.
        ASSERT_TRUE(ownBundleID().has_value());
    }

    // The named device serves as both the master and the only subdevice. The UID is derived from
    // the name, so "Studio Aggregate" gets "Studio Aggregate-uid". The check is non-fatal because
    // fatal assertions need a function returning void; on failure the returned id may be 0.
    AudioDeviceID addAggregateNamed(const std::string& name, const std::string& mainUID) {
        AggregateDeviceDescription description{{"name", name},
                                               {"uid", name + "-uid"},
                                               {"master", mainUID},
                                               {"subdevices", {{{"uid", mainUID}}}}};
        AudioDeviceID device = 0;
        EXPECT_EQ(AudioHardwareCreateAggregateDevice(&description, &device), noErr);
        return device;
    }

    Machine machine;
};

// Only the texts are spelled out here; the object id comes from the machine and the pid from the
// process spec.
struct Listed {
    std::string bundleID;
    std::string name;
    std::optional<std::string> parentBundleID;
};

struct ProcessCase {
    const char* what;
    ProcessSpec spec;
    std::optional<Listed> listed;  // absent: not listed
    std::optional<AudioObjectPropertySelector> failingRead = std::nullopt;
};

TEST_F(AudioPropertiesTest, AudibleAppsFollowTheListingRules) {
    // A process without a bundle identifier needs a running application and is listed as "pid "
    // plus its number; an unreadable identifier is treated the same way, while an empty one stays
    // empty. A helper takes the name of its parent application if that runs, else its own cleaned
    // name: "Tool Helper" becomes "Tool". An unreadable output state counts as not playing, but an
    // unreadable pid doesn't keep a process off the list.
    const std::vector<ProcessCase> cases{
        {"an ordinary application",
         {.pid = 501,
          .bundleID = "com.spotify.client",
          .executableName = "Spotify",
          .application = ApplicationRecord{"Spotify"}},
         Listed{"com.spotify.client", "Spotify", "com.spotify.client"}},
        {"a process that plays nothing",
         {.pid = 502,
          .bundleID = "com.example.quiet",
          .application = ApplicationRecord{"Quiet"},
          .runningOutput = false},
         std::nullopt},
        {"this process, by pid",
         {.pid = ownProcessID(),
          .bundleID = "com.example.other",
          .application = ApplicationRecord{"Other"}},
         std::nullopt},
        {"another process with this application's bundle id",
         {.pid = 503, .bundleID = *ownBundleID(), .application = ApplicationRecord{"Us"}},
         std::nullopt},
        {"a system audio service",
         {.pid = 504,
          .bundleID = "com.apple.audio.coreaudiod",
          .executableName = "coreaudiod",
          .application = ApplicationRecord{"coreaudiod"}},
         std::nullopt},
        {"no bundle id, a running application",
         {.pid = 505, .executableName = "mpv", .application = ApplicationRecord{"mpv"}},
         Listed{"pid 505", "mpv", std::nullopt}},
        {"no bundle id, no running application",
         {.pid = 506, .executableName = "daemon"},
         std::nullopt},
        {"a helper while its parent application runs",
         {.pid = 507,
          .bundleID = "com.example.Player.helper.Renderer",
          .executableName = "Player Helper",
          .application = ApplicationRecord{"Player Helper"}},
         Listed{"com.example.Player.helper.Renderer", "Super Player", "com.example.Player"}},
        {"a helper without its parent application",
         {.pid = 509,
          .bundleID = "com.example.Tool.helper",
          .executableName = "Tool Helper",
          .application = ApplicationRecord{"Tool Helper"}},
         Listed{"com.example.Tool.helper", "Tool", "com.example.Tool"}},
        {"an empty bundle id stays empty",
         {.pid = 510, .bundleID = "", .application = ApplicationRecord{"Foo Helper"}},
         Listed{"", "Foo", std::nullopt}},
        {"an unreadable output state",
         {.pid = 511, .bundleID = "com.example.broken", .application = ApplicationRecord{"B"}},
         std::nullopt,
         kAudioProcessPropertyIsRunningOutput},
        {"an unreadable bundle id with a running application",
         {.pid = 512, .bundleID = "com.example.hidden", .application = ApplicationRecord{"Hid"}},
         Listed{"pid 512", "Hid", std::nullopt},
         kAudioProcessPropertyBundleID},
        {"an unreadable pid",
         {.pid = 513, .bundleID = "org.videolan.vlc"},
         Listed{"org.videolan.vlc", "VLC", "org.videolan.vlc"},
         kAudioProcessPropertyPID},
    };
    // The parent application of the helper above runs without playing audio.
    machine.addProcess({.pid = 508,
                        .bundleID = "com.example.Player",
                        .application = ApplicationRecord{"Super Player"},
                        .hasAudioObject = false});

    // The pointers refer to elements of the constant table above, which outlives this list and is
    // not resized.
    std::vector<std::pair<AudioObjectID, const ProcessCase*>> expected;
    for (const auto& c : cases) {
        AudioObjectID id = machine.addProcess(c.spec);
        if (c.failingRead)
            machine.failPropertyRead(id, *c.failingRead, kAudioHardwareUnspecifiedError);
        if (c.listed) expected.emplace_back(id, &c);
    }

    auto apps = enumerateAudibleApps();
    // Fatal, because the loop below indexes the expected list by the position in the result. That
    // also fixes the order: applications appear in the order their processes were added.
    ASSERT_EQ(apps.size(), expected.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto& [id, c] = expected[i];
        SCOPED_TRACE(c->what);
        // A pid that can't be read is reported as 0. An absent failing read compares unequal to
        // the selector, so ordinary cases keep their own pid.
        const std::int32_t pid = c->failingRead == kAudioProcessPropertyPID ? 0 : c->spec.pid;
        EXPECT_EQ(apps[i], AudioApp(id, pid, c->listed->bundleID, c->listed->name,
                                    c->listed->parentBundleID, true));
    }
    EXPECT_EQ(machine.liveObjects().cfStrings, 0) << "every string read is released";
}

TEST_F(AudioPropertiesTest, UnreadableProcessListGivesNoApps) {
    // Reading the list takes a size query and then a data read; either one failing must give an
    // empty list.
    for (Call call : {Call::GetPropertyDataSize, Call::GetPropertyData}) {
        machine.addProcess({.pid = 700, .bundleID = "com.spotify.client"});
        // The fault is limited to the system object because reads on single processes go through
        // the same calls. The final 1 lets it strike once, so the second enumeration below
        // succeeds.
        machine.failWhen(
            [call](const simulator::CallRecord& record) {
                return record.call == call && record.object == kAudioObjectSystemObject;
            },
            kAudioHardwareUnspecifiedError, 1);
        EXPECT_TRUE(enumerateAudibleApps().empty()) << simulator::callName(call);
        EXPECT_EQ(enumerateAudibleApps().size(), 1u) << "the fault was used up";
        // Without the removal the second round would list two processes and its size check would
        // fail.
        machine.removeProcess(700);
    }
}

// By default a failing read fails for good; a case can set a smaller number to test the retry.
struct DeviceCase {
    const char* what;
    DeviceSpec spec;
    std::optional<std::string> listedName;  // absent: not listed
    std::optional<AudioObjectPropertySelector> failingRead = std::nullopt;
    int failures = simulator::kAlways;
};

TEST_F(AudioPropertiesTest, OutputDevicesFollowTheListingRules) {
    const std::vector<DeviceCase> cases{
        {"a named output device", {.uid = "spk", .name = "Speakers"}, "Speakers"},
        {"an input-only device",
         {.uid = "mic", .name = "Mic", .outputStreams = 0, .inputStreams = 1},
         std::nullopt},
        {"a nameless device", {.uid = "usb-dac"}, "usb-dac"},
        {"a nameless device whose UID looks like our aggregate",
         {.uid = "TavrinAgg-7"},
         std::nullopt},
        {"an unreadable UID",
         {.uid = "lost", .name = "Lost"},
         std::nullopt,
         kAudioDevicePropertyDeviceUID},
        {"unreadable streams",
         {.uid = "nostreams", .name = "No Streams"},
         std::nullopt,
         kAudioDevicePropertyStreams},
        {"a name that reads at the second try",
         {.uid = "flaky", .name = "Flaky"},
         "Flaky",
         kAudioObjectPropertyName,
         1},
        {"a name that never reads",
         {.uid = "mute-name", .name = "Hidden"},
         "mute-name",
         kAudioObjectPropertyName},
    };
    std::vector<std::pair<AudioDeviceID, const DeviceCase*>> expected;
    for (const auto& c : cases) {
        AudioDeviceID id = machine.addDevice(c.spec);
        if (c.failingRead) {
            machine.failPropertyRead(id, *c.failingRead, kAudioHardwareUnspecifiedError,
                                     c.failures);
        }
        if (c.listedName) expected.emplace_back(id, &c);
    }
    // Our own two aggregates must be missing from the result, while the foreign one is listed like
    // any device. It is added last and so is expected last: four listed cases plus one make five
    // devices.
    addAggregateNamed("TavrinAgg-42", "spk");
    addAggregateNamed("TavrinProbeAgg", "spk");
    AudioDeviceID foreign = addAggregateNamed("Studio Aggregate", "spk");

    auto devices = enumerateOutputDevices();
    // Fatal, since the loop reads the result by index and the check after it uses the last
    // element.
    ASSERT_EQ(devices.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, c] = expected[i];
        SCOPED_TRACE(c->what);
        EXPECT_EQ(devices[i], AudioOutputDevice(id, c->spec.uid, *c->listedName));
    }
    EXPECT_EQ(devices.back(),
              AudioOutputDevice(foreign, "Studio Aggregate-uid", "Studio Aggregate"));
    EXPECT_EQ(machine.liveObjects().cfStrings, 0);
}

TEST_F(AudioPropertiesTest, DefaultOutputDevice) {
    EXPECT_EQ(defaultOutputDeviceID(), std::nullopt);
    EXPECT_EQ(defaultOutputDeviceUID(), std::nullopt);

    // An input-only device doesn't become the default; the first device with output does, without
    // being set.
    machine.addDevice({.uid = "mic", .outputStreams = 0, .inputStreams = 1});
    AudioDeviceID speakers = machine.addDevice({.uid = "spk"});
    EXPECT_EQ(defaultOutputDeviceID(), speakers);
    EXPECT_EQ(defaultOutputDeviceUID(), "spk");
    EXPECT_TRUE(deviceHasOutputStreams(speakers));

    // The device id can still be read here, so only the UID lookup fails. The next fault hits the
    // system object and takes away the id itself.
    machine.failPropertyRead(speakers, kAudioDevicePropertyDeviceUID,
                             kAudioHardwareUnspecifiedError);
    EXPECT_EQ(defaultOutputDeviceUID(), std::nullopt);
    machine.failPropertyRead(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                             kAudioHardwareUnspecifiedError);
    EXPECT_EQ(defaultOutputDeviceID(), std::nullopt);
}

using Volumes = std::array<std::optional<VolumeControl>, 3>;

TEST_F(AudioPropertiesTest, MasterVolumeReadsMainElementElseChannels) {
    struct Case {
        const char* what;
        Volumes volume;
        std::optional<Float32> read;
    };
    // Index 0 is the main element, 1 and 2 are the channels. With both channels present the result
    // is (0.4 + 0.6) / 2 = 0.5; a lone channel is returned as it is, not halved. Having no control
    // gives an absent value rather than 0, which would read as silence.
    const std::vector<Case> cases{
        {"main element wins over differing channels",
         {VolumeControl{0.3f}, VolumeControl{0.9f}, VolumeControl{0.1f}},
         0.3f},
        {"mean of the two channels",
         {std::nullopt, VolumeControl{0.4f}, VolumeControl{0.6f}},
         0.5f},
        {"channel 2 alone", {std::nullopt, std::nullopt, VolumeControl{0.7f}}, 0.7f},
        {"channel 1 alone", {std::nullopt, VolumeControl{0.2f}, std::nullopt}, 0.2f},
        {"no volume control", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceID device = machine.addDevice({.uid = c.what, .volume = c.volume});
        // Devices from earlier cases are still on the machine, so each case has to make its own
        // device the default.
        machine.setDefaultOutputDevice(device);
        EXPECT_EQ(readMasterVolume(), c.read);
    }
    // The unknown object id stands for having no default device.
    machine.setDefaultOutputDevice(kAudioObjectUnknown);
    EXPECT_EQ(readMasterVolume(), std::nullopt);
}

TEST_F(AudioPropertiesTest, MasterVolumeWritesAreClamped) {
    // Only the main element has a control here, so the stored value is read back from element 0.
    AudioDeviceID device = machine.addDevice({.uid = "spk", .volume = {VolumeControl{0.5f}}});
    // Values outside 0 to 1 move to the nearer end, so 1.7 is stored as 1.0, and NaN must come out
    // as 1.0. NaN compares false with every number, so reordering the comparisons of a clamp can
    // change that last result.
    for (auto [written, stored] : std::vector<std::pair<Float32, Float32>>{
             {0.25f, 0.25f},
             {1.7f, 1.0f},
             {-0.2f, 0.0f},
             {std::numeric_limits<Float32>::quiet_NaN(), 1.0f},
             {-std::numeric_limits<Float32>::infinity(), 0.0f}}) {
        // Clearing first makes the last log entry belong to this write and not to the previous
        // value's.
        machine.clearCallLog();
        EXPECT_TRUE(writeMasterVolume(written)) << written;
        // The value reaches the device already clamped, not clamped by the device.
        auto log = machine.callLog();
        // Fatal, because taking the last entry of an empty log is undefined.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().call, Call::SetPropertyData);
        EXPECT_EQ(machine.volume(device, 0), stored) << written;
    }
}

TEST_F(AudioPropertiesTest, MasterVolumeWriteFallsBackToBothChannels) {
    struct Case {
        const char* what;
        Volumes volume;
        bool taken;
        std::array<std::optional<Float32>, 3> after;
    };
    // The second argument of a control, when false, makes it refuse writes. Once the main element
    // refuses, both channels are tried, and the second is written even if the first took the
    // value; otherwise the two sides would end up at different levels. The write counts as taken
    // if at least one channel accepts it, and refused controls keep their 0.5.
    const std::vector<Case> cases{
        {"main refuses, channel 1 takes it, channel 2 written too",
         {VolumeControl{0.5f, false}, VolumeControl{0.5f}, VolumeControl{0.5f}},
         true,
         {0.5f, 0.8f, 0.8f}},
        {"channel 1 refuses, channel 2 takes it",
         {std::nullopt, VolumeControl{0.5f, false}, VolumeControl{0.5f}},
         true,
         {std::nullopt, 0.5f, 0.8f}},
        {"nothing settable",
         {VolumeControl{0.5f, false}, VolumeControl{0.5f, false}, std::nullopt},
         false,
         {0.5f, 0.5f, std::nullopt}},
        {"no controls", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceID device = machine.addDevice({.uid = c.what, .volume = c.volume});
        machine.setDefaultOutputDevice(device);
        EXPECT_EQ(writeMasterVolume(0.8f), c.taken);
        // Comparing optionals also checks that an element without a control still has none after
        // the write.
        for (UInt32 element = 0; element < 3; ++element) {
            EXPECT_EQ(machine.volume(device, element), c.after[element]) << element;
        }
    }
}

TEST_F(AudioPropertiesTest, MasterVolumeWriteFailuresAreRefusals) {
    AudioDeviceID device = machine.addDevice(
        {.uid = "spk", .volume = {VolumeControl{0.5f}, VolumeControl{0.5f}, VolumeControl{0.5f}}});
    // The main element's write fails; channel 1's settable query fails; channel 2 takes it.
    machine.failCall(Call::SetPropertyData, kAudioHardwareUnspecifiedError, 1);
    // A settable query that fails must count as not settable. It is matched by element, so the
    // other two elements answer normally.
    machine.failWhen(
        [](const simulator::CallRecord& r) {
            return r.call == Call::IsPropertySettable && r.address.mElement == 1;
        },
        kAudioHardwareUnspecifiedError);
    EXPECT_TRUE(writeMasterVolume(0.9f));
    // The untouched 0.5 values show that a failed write changes nothing and that channel 1 was
    // never written.
    EXPECT_EQ(machine.volume(device, 0), 0.5f);
    EXPECT_EQ(machine.volume(device, 1), 0.5f);
    EXPECT_EQ(machine.volume(device, 2), 0.9f);

    // With no default device a write reports refusal.
    machine.setDefaultOutputDevice(kAudioObjectUnknown);
    EXPECT_FALSE(writeMasterVolume(0.9f));
}

TEST_F(AudioPropertiesTest, ExecutableNameComesFromTheProcessTable) {
    // This process has no audio object, so the name can only be found by its pid; the unknown pid
    // 43 gives an absent name.
    machine.addProcess({.pid = 42, .executableName = "player", .hasAudioObject = false});
    EXPECT_EQ(executableName(42), "player");
    EXPECT_EQ(executableName(43), std::nullopt);
    // The 2000 characters exceed the buffer: 1023 are kept, which with the terminating NUL makes
    // 1024.
    const std::string longName(2000, 'x');
    machine.addProcess({.pid = 44, .executableName = longName, .hasAudioObject = false});
    EXPECT_EQ(executableName(44), std::string(1023, 'x')) << "cut to the buffer, NUL-terminated";
}

TEST_F(AudioPropertiesTest, ScalarAndStringPropertiesReadElementZero) {
    AudioObjectID process = machine.addProcess({.pid = 77, .bundleID = "com.example.p"});
    // The last argument is of the value's type and outside the valid pids. The next check shows
    // that it isn't handed back on failure: a selector the process doesn't answer gives an absent
    // value, not -1.
    EXPECT_EQ(scalarProp<std::int32_t>(process, kAudioProcessPropertyPID,
                                       kAudioObjectPropertyScopeGlobal, -1),
              77);
    EXPECT_EQ(
        scalarProp<std::int32_t>(process, fourCC("none"), kAudioObjectPropertyScopeGlobal, -1),
        std::nullopt);
    EXPECT_EQ(cfStringProp(process, kAudioProcessPropertyBundleID), "com.example.p");
    // An object id that doesn't exist is treated like a failed read.
    EXPECT_EQ(cfStringProp(12345, kAudioProcessPropertyBundleID), std::nullopt);
    // Checked after both a successful and a failed string read, so neither path may leave a string
    // unreleased.
    EXPECT_EQ(machine.liveObjects().cfStrings, 0);
}

}  // namespace
}  // namespace tavrin
