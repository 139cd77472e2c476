/*
 * Builds the user's text for an outcome from its kind and carried text.
 */
#include "updates/UpdateCheckOutcome.h"

namespace tavrin {

std::string UpdateCheckOutcome::message() const {
    switch (kind_) {
        case Kind::updateAvailable:
            // Version "1.4.0" gives "Update available: 1.4.0."; the failure text below gets no
            // added full stop.
            return "Update available: " + text_ + ".";
        case Kind::failed:
            return "Update check failed: " + text_;
        case Kind::unavailable:
            return text_;
        case Kind::checking:
            return "Checking for updates\u2026";
        case Kind::upToDate:
            return "You're up to date.";
        case Kind::cancelled:
            return "Update check cancelled.";
        case Kind::timedOut:
            return "The update service did not respond. Please try again.";
    }
    // Reached only if kind_ holds none of the listed values.
    return {};
}

}  // namespace tavrin
