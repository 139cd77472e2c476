/*
 * Pins down what a new view model and a new channel state hold before anything acts on them, and
 * what the first writes to them change. The model tests read observable properties through the
 * fixture and create further models, from the stored defaults or from other bundle settings. The
 * channel tests need no model: they construct a ChannelState from an AudioApp, read its fields,
 * then count the notifications its setters cause.
 */
#include <gtest/gtest.h>

#include "model/ChannelState.h"
#include "support/ModelFixture.h"
#include "model/UpdateInfo.h"

namespace tavrin::model {
namespace {

// The helper's bundle ID differs from its parent's, so a test can tell which of the two becomes
// the key.
AudioApp musicApp(std::uint32_t objectID = 7) {
    return AudioApp(objectID, 501, "com.example.music.helper", "Music", "com.example.music", true);
}

TEST_F(ModelTest, StartsIdleWithTheDefaultsAndTouchesNoCoreAudioObject) {
    EXPECT_TRUE(channels().empty());
    EXPECT_EQ(model->masterVolume().get(), 1.0);
    EXPECT_TRUE(model->masterSupported().get());
    EXPECT_TRUE(model->outputDevices().get().empty());
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::unknown);
    EXPECT_FALSE(model->permissionGranted().get());
    EXPECT_FALSE(model->isRequestingPermission().get());
    EXPECT_TRUE(model->isFirstRun().get());
    EXPECT_EQ(model->status().get(), "");
    EXPECT_FALSE(model->updatesAvailable().get());
    EXPECT_EQ(model->updateMessage().get(), "Updates are not configured in this build.");
    EXPECT_FALSE(Access::pollTask(*model));
    EXPECT_FALSE(Access::monitorTask(*model));

    // Thirty virtual seconds give a timer or task started by construction the chance to show
    // itself in the call log.
    runtime.advance(std::chrono::seconds(30));
    EXPECT_TRUE(machine.callLog().empty());
    EXPECT_EQ(simulator::PermissionStore::shared().requestCount(), 0u);
}

TEST_F(ModelTest, OnboardingIsStoredForLaterLaunches) {
    model->markOnboarded();
    EXPECT_FALSE(model->isFirstRun().get());
    // The flag is asked of a second model, so a true result cannot come from the first one's
    // memory.
    defaults.install();
    EXPECT_FALSE(
        MixerViewModel::create(foundation::Bundle(nlohmann::json::object()))->isFirstRun().get());
}

TEST_F(ModelTest, ValidUpdateSettingsMakeUpdatesAvailable) {
    const auto configured =
        MixerViewModel::create(foundation::Bundle(updateInfo("https://updates.example.com/f")));
    EXPECT_TRUE(configured->updatesAvailable().get());
    EXPECT_EQ(configured->updateMessage().get(), "Check for updates");
}

TEST(ChannelStateTest, StartsPlayingInactiveAndKeyedByTheParentBundle) {
    ChannelState channel(musicApp(), false, std::string("usb"));
    EXPECT_EQ(channel.stableKey(), "com.example.music");
    EXPECT_EQ(channel.id(), "com.example.music");
    EXPECT_EQ(channel.gainPercent().get(), 100);
    EXPECT_TRUE(channel.isPlaying().get());
    EXPECT_FALSE(channel.active().get());
    EXPECT_EQ(channel.level().get(), 0.0f);
    EXPECT_EQ(channel.outputUID().get(), "usb");
    EXPECT_EQ(channel.lastError().get(), std::nullopt);
    EXPECT_EQ(ChannelState(musicApp(), 250, true, std::nullopt).gainPercent().get(), 250);

    // Without a parent bundle the key falls back to the app's own bundle ID, here "pid 77".
    const AudioApp anonymous(9, 77, "pid 77", "tool", std::nullopt, true);
    EXPECT_EQ(ChannelState(anonymous, false, std::nullopt).stableKey(), "pid 77");
}

TEST(ChannelStateTest, EachFieldNotifiesItsOwnObserversOnEveryWrite) {
    ChannelState channel(musicApp(), false, std::nullopt);
    WriteCounter gain(channel.gainPercent());
    WriteCounter level(channel.level());
    int objectIDChanges = 0;
    auto objectID = observation::observe([&] { channel.objectID(); }, [&] { ++objectIDChanges; });

    channel.setGainPercent(100);  // unchanged, still a write
    channel.setGainPercent(150);
    channel.setMuted(true);
    EXPECT_EQ(gain.count(), 2);
    EXPECT_EQ(level.count(), 0);
    EXPECT_EQ(objectIDChanges, 0);

    // A new object ID under the same parent bundle notifies the object ID's observer but keeps the
    // key.
    channel.setApp(musicApp(8));
    EXPECT_EQ(objectIDChanges, 1);
    EXPECT_EQ(channel.objectID(), 8u);
    EXPECT_EQ(channel.stableKey(), "com.example.music");
}

}  // namespace
}  // namespace tavrin::model
