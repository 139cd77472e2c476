#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "updates/AppReleaseMetadata.h"
#include "updates/FeedUpdateController.h"
#include "updates/UpdateFeedConfiguration.h"

namespace tavrin {
namespace {

// The build writes the application's dictionary beside this test binary.
TEST(InfoDictionaryTest, GeneratedDictionaryIsTheMainBundle) {
    const auto& bundle = foundation::Bundle::main();
    EXPECT_EQ(bundle.bundleIdentifier(), TAVRIN_BUNDLE_IDENTIFIER);

    const auto release = AppReleaseMetadata::fromBundle();
    ASSERT_TRUE(release) << bundle.infoDictionary().dump();
    EXPECT_EQ(release->marketingVersion, TAVRIN_VERSION);
    EXPECT_EQ(bundle.string("AppUpdateChannel"), "stable");

    // Without a configured feed and key the build has no updater, and says so.
    const FeedUpdateController controller;
    EXPECT_EQ(controller.isAvailable(), TAVRIN_UPDATES_CONFIGURED == 1);
    EXPECT_EQ(UpdateFeedConfiguration::fromBundle().has_value(), TAVRIN_UPDATES_CONFIGURED == 1);
}

}  // namespace
}  // namespace tavrin
