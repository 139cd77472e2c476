/*
 * Recognises cancellations by exception type, or by error domain and code.
 */
#include "updates/PlatformFailureClassification.h"

#include <string_view>

#include "platform/concurrency/CancellationError.h"
#include "platform/foundation/Error.h"

namespace tavrin::PlatformFailureClassification {

namespace {

bool isPlatformCancellation(const foundation::Error& error) {
    const std::string_view domain = error.domain();
    // Domain and code must match together, since the same number means something else in another
    // domain.
    return (domain == foundation::NSURLErrorDomain && error.code() == -999) ||
           (domain == foundation::NSCocoaErrorDomain && error.code() == 3072);
}

}  // namespace

bool isCancellation(const std::exception& error) {
    if (dynamic_cast<const concurrency::CancellationError*>(&error)) return true;
    const auto* platformError = dynamic_cast<const foundation::Error*>(&error);
    // Other exception types carry no domain or code to compare, so they count as ordinary
    // failures.
    if (!platformError) return false;
    if (isPlatformCancellation(*platformError)) return true;
    // One level only: the underlying error's own underlying error is not looked at.
    const auto& underlying = platformError->underlyingError();
    // A general error that wraps NSURLErrorDomain -999 therefore counts as cancelled.
    return underlying && isPlatformCancellation(*underlying);
}

}  // namespace tavrin::PlatformFailureClassification
