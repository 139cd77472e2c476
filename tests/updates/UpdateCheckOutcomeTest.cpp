/*
 * Pins the exact text of seven update check outcomes, which of them end a check, and that two
 * outcomes are equal only when both case and text agree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "updates/UpdateCheckOutcome.h"

namespace tavrin {
namespace {

TEST(UpdateCheckOutcomeTest, MessagesOfEveryCase) {
    const std::vector<std::pair<UpdateCheckOutcome, std::string>> cases = {
        {UpdateCheckOutcome::updateAvailable("2.1"), "Update available: 2.1."},
        {UpdateCheckOutcome::failed("Network down"), "Update check failed: Network down"},
        {UpdateCheckOutcome::unavailable("Updates are not configured in this build."),
         "Updates are not configured in this build."},
        {UpdateCheckOutcome::checking(), "Checking for updates\u2026"},
        {UpdateCheckOutcome::upToDate(), "You're up to date."},
        {UpdateCheckOutcome::cancelled(), "Update check cancelled."},
        {UpdateCheckOutcome::timedOut(), "The update service did not respond. Please try again."},
    };
    for (const auto& [outcome, message] : cases) {
        EXPECT_EQ(outcome.message(), message);
        // The expected value comes from the kind, so the checking row alone must be non-terminal;
        // the assertion after the loop states that without the derivation.
        EXPECT_EQ(outcome.isTerminal(), outcome.kind() != UpdateCheckOutcome::Kind::checking);
    }
    EXPECT_FALSE(UpdateCheckOutcome::checking().isTerminal());
    EXPECT_EQ(UpdateCheckOutcome::timeoutSeconds, 60.0);
}

TEST(UpdateCheckOutcomeTest, EqualityComparesCaseAndText) {
    EXPECT_EQ(UpdateCheckOutcome::failed("x"), UpdateCheckOutcome::failed("x"));
    EXPECT_NE(UpdateCheckOutcome::failed("x"), UpdateCheckOutcome::failed("y"));
    // Both carry "x", so this pair differs by its case alone.
    EXPECT_NE(UpdateCheckOutcome::failed("x"), UpdateCheckOutcome::unavailable("x"));
}

}  // namespace
}  // namespace tavrin
