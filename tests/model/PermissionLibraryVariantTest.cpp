// The audio-capture permission when the permission library is missing or lacks a function: built
// once per variant, with what the variant can still do given by the build.

#include <gtest/gtest.h>

#include <memory>

#include "model/AudioPermission.h"
#include "simulator/PermissionStore.h"

namespace tavrin::model {
namespace {

using simulator::PermissionStore;

constexpr bool kHasPreflight = TAVRIN_VARIANT_HAS_PREFLIGHT;
constexpr bool kHasRequest = TAVRIN_VARIANT_HAS_REQUEST;

TEST(PermissionLibraryVariantTest, StatusIsUnknownWithoutPreflight) {
    PermissionStore::shared().reset();
    for (int preflight : {0, 1, 2}) {
        PermissionStore::shared().setPreflight(preflight);
        const auto status = AudioPermission::status();
        if (kHasPreflight) {
            EXPECT_NE(status, AudioCaptureStatus::unknown) << "preflight " << preflight;
        } else {
            EXPECT_EQ(status, AudioCaptureStatus::unknown) << "preflight " << preflight;
        }
    }
}

TEST(PermissionLibraryVariantTest, RequestNotTakenNeverCallsItsCompletion) {
    PermissionStore::shared().reset();
    int calls = 0;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> held = sentinel;

    const bool taken = AudioPermission::request([&calls, sentinel](bool) { ++calls; });
    sentinel.reset();

    EXPECT_EQ(taken, kHasRequest);
    EXPECT_EQ(calls, kHasRequest ? 1 : 0);
    EXPECT_EQ(PermissionStore::shared().requestCount(), kHasRequest ? 1u : 0u);
    EXPECT_TRUE(held.expired()) << "the completion was kept";
}

}  // namespace
}  // namespace tavrin::model
