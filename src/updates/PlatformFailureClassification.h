#pragma once

#include <exception>

namespace tavrin::PlatformFailureClassification {

// Whether `error` means that the operation was cancelled: the runtime's cancellation error, a
// cancelled URL request (NSURLErrorDomain -999), a user cancellation (NSCocoaErrorDomain 3072),
// or an error whose own underlying error is one of the last two.
bool isCancellation(const std::exception& error);

}  // namespace tavrin::PlatformFailureClassification
