// The model's permission when the permission library is missing or lacks a function: built once
// per variant, with what the variant can still do given by the build.

#include <gtest/gtest.h>

#include <chrono>

#include "support/ModelFixture.h"

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;

constexpr bool kHasPreflight = TAVRIN_VARIANT_HAS_PREFLIGHT;
constexpr bool kHasRequest = TAVRIN_VARIANT_HAS_REQUEST;

class ModelPermissionVariantTest : public ModelTest {
  protected:
    ModelPermissionVariantTest() { music = addApp(501, "com.example.music", "Music"); }

    void show() {
        model->onAppear();
        runtime.runUntilIdle();
    }
    // Presses the grant button and lets the capture probe, if it runs, hear a cycle of the
    // default device.
    void requestWithSound(bool sound) {
        if (!sound) machine.setSource(music, simulator::Silence{});
        model->requestPermission();
        runtime.advance(100ms);
        EXPECT_EQ(model->isRequestingPermission().get(), !kHasRequest);
        machine.renderCycle(speakers);
        runtime.advance(600ms);
        EXPECT_FALSE(model->isRequestingPermission().get());
    }

    AudioObjectID music = kAudioObjectUnknown;
};

// What Core Audio holds of ours the moment the quit teardown returns.
concurrency::Async<simulator::LiveObjects> quitAndList(MixerViewModel& model,
                                                       simulator::Machine& machine) {
    co_await model.teardownForQuit();
    co_return machine.liveObjects();
}

TEST_F(ModelPermissionVariantTest, WithoutTheRequestTheCaptureProbeDecides) {
    if (kHasRequest) GTEST_SKIP() << "the library takes the request";
    show();
    requestWithSound(false);
    EXPECT_FALSE(model->isFirstRun().get());
    EXPECT_EQ(model->permission().get(),
              kHasPreflight ? AudioCaptureStatus::undetermined : AudioCaptureStatus::unknown);
    EXPECT_FALSE(model->permissionGranted().get());
    EXPECT_TRUE(sessions().empty());

    machine.setSource(music, simulator::Samples{{kLeft, kRight}});
    requestWithSound(true);
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::authorized);
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{music});
    EXPECT_TRUE(machine.isMutedByTap(music));
}

TEST_F(ModelPermissionVariantTest, QuitDuringTheCaptureProbeLeavesNoCoreAudioObject) {
    if (kHasRequest) GTEST_SKIP() << "the library takes the request";
    show();
    model->requestPermission();
    runtime.advance(100ms);
    ASSERT_FALSE(machine.liveObjects().empty()) << "the probe is not under way";
    auto quit = runtime.start(quitAndList(*model, machine));
    runtime.advance(1s);
    const simulator::LiveObjects left = quit.result();
    EXPECT_TRUE(left.taps.empty());
    EXPECT_TRUE(left.aggregates.empty());
    EXPECT_TRUE(left.ioProcs.empty());
    expectAudible(music);
}

TEST_F(ModelPermissionVariantTest, AGrantIsKeptWhileThePermissionCannotBeRead) {
    if (kHasPreflight) GTEST_SKIP() << "the library answers the preflight";
    show();
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::unknown);
    requestWithSound(true);  // through the library or through the probe
    ASSERT_TRUE(model->permissionGranted().get());
    ASSERT_EQ(sessions(), std::vector<std::uint32_t>{music});

    runtime.advance(10s);  // the monitor reads unknown
    model->onDisappear();
    show();  // and so does start-up
    EXPECT_TRUE(model->permissionGranted().get());
    EXPECT_EQ(model->permission().get(), AudioCaptureStatus::authorized);
    EXPECT_EQ(sessions(), std::vector<std::uint32_t>{music});
    EXPECT_TRUE(channel("com.example.music")->active().get());
}

}  // namespace
}  // namespace tavrin::model
