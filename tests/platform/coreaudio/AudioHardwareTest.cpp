/*
 * Calls the Core Audio functions directly and checks what they promise at their edges: the packing
 * of four-character codes, the status returned without hardware, the refusal of null arguments and
 * the reference counting of strings. Only the null-argument test installs a simulated machine, and
 * its call log shows whether a call got through. The test without hardware depends on no machine
 * being installed while it runs.
 */
#include <gtest/gtest.h>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/AudioHardwareBackend.h"
#include "simulator/Machine.h"

namespace {

using tavrin::coreaudio::liveCFStringCount;

TEST(AudioHardwareTest, FourCharacterCodesPutTheFirstCharacterHighest) {
    // The characters g, l, o and b are 0x67, 0x6c, 0x6f and 0x62, packed from the top byte down.
    EXPECT_EQ(fourCC("glob"), 0x676c6f62u);
    EXPECT_EQ(kAudioDevicePropertyDeviceUID, 0x75696420u) << "\"uid \" ends in a blank";
}

TEST(AudioHardwareTest, EveryCallFailsWhileNoHardwareIsInstalled) {
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    // This value and the flag below start out different from zero and false, so that a failing
    // call that cleared its output would be noticed.
    UInt32 value = 7;
    bool settable = true;
    auto tap = CATapDescription::stereoMixdownOfProcesses({100});
    AggregateDeviceDescription aggregate{{"uid", "x"}};
    AudioObjectID id = 0;
    AudioDeviceIOProcID proc = nullptr;
    // Does nothing, but it is a real callable: the failure must come from the missing hardware and
    // not from a null block.
    auto block = [](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*) {};

    EXPECT_FALSE(AudioObjectHasProperty(kAudioObjectSystemObject, &address));
    // The list is built in full, left to right, before the first comparison, so the out-values
    // checked after the loop have been through all these calls.
    for (OSStatus status : {
             AudioObjectIsPropertySettable(1, &address, &settable),
             AudioObjectGetPropertyDataSize(1, &address, 0, nullptr, &size),
             AudioObjectGetPropertyData(1, &address, 0, nullptr, &size, &value),
             AudioObjectSetPropertyData(1, &address, 0, nullptr, 4, &value),
             AudioHardwareCreateProcessTap(&tap, &id),
             AudioHardwareDestroyProcessTap(100),
             AudioHardwareCreateAggregateDevice(&aggregate, &id),
             AudioHardwareDestroyAggregateDevice(100),
             AudioDeviceCreateIOProcIDWithBlock(&proc, 100, nullptr, block),
             AudioDeviceDestroyIOProcID(100, proc),
             AudioDeviceStart(100, proc),
             AudioDeviceStop(100, proc),
         }) {
        EXPECT_EQ(status, kAudioHardwareNotRunningError);
    }
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(settable) << "out-values are left alone on failure";
}

TEST(AudioHardwareTest, NullArgumentsAreRefusedBeforeTheHardwareSeesThem) {
    tavrin::simulator::Machine machine;
    // With a machine in place the not-running error is ruled out, so a refusal has to come from
    // the argument check.
    machine.install();
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 4;
    AudioObjectID id = 0;
    AudioDeviceIOProcID proc = nullptr;
    EXPECT_FALSE(AudioObjectHasProperty(1, nullptr));
    for (OSStatus status : {
             AudioObjectIsPropertySettable(1, &address, nullptr),
             AudioObjectGetPropertyDataSize(1, nullptr, 0, nullptr, &size),
             AudioObjectGetPropertyData(1, &address, 0, nullptr, &size, nullptr),
             AudioObjectGetPropertyData(1, &address, 0, nullptr, nullptr, &id),
             AudioObjectSetPropertyData(1, &address, 0, nullptr, 4, nullptr),
             AudioHardwareCreateProcessTap(nullptr, &id),
             AudioHardwareCreateAggregateDevice(nullptr, &id),
             AudioDeviceCreateIOProcIDWithBlock(&proc, 100, nullptr, nullptr),
             AudioDeviceCreateIOProcIDWithBlock(nullptr, 100, nullptr, [](auto...) {}),
         }) {
        EXPECT_EQ(status, kAudioHardwareIllegalOperationError);
    }
    EXPECT_TRUE(machine.callLog().empty());
}

TEST(AudioHardwareTest, StringsLiveUntilTheirLastRelease) {
    // Counts are compared with this starting value because the counter may include strings created
    // elsewhere in the process.
    const long before = liveCFStringCount();
    CFStringRef string = CFStringCreateWithUTF8("Speakers – Büro");
    EXPECT_EQ(CFRetain(string), string);
    // Creation and retain make two references. This release leaves one, so the string still counts
    // as live and stays readable until the second release.
    CFRelease(string);
    EXPECT_EQ(liveCFStringCount(), before + 1);
    EXPECT_EQ(CFStringGetUTF8(string), "Speakers – Büro");
    CFRelease(string);
    EXPECT_EQ(liveCFStringCount(), before);
    CFRelease(nullptr);
    EXPECT_EQ(CFStringGetUTF8(nullptr), "");
}

}  // namespace
