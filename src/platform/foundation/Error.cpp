/*
 * Builds an error object, composing a description from domain and code when none is given.
 */
#include "platform/foundation/Error.h"

namespace tavrin::foundation {

Error::Error(std::string domain, std::int64_t code, std::optional<std::string> localizedDescription,
             std::shared_ptr<const Error> underlyingError)
    : domain_(std::move(domain)), code_(code), underlying_(std::move(underlyingError)) {
    // Uses domain_ because the parameter has been moved from; domain "D" with code 5 ends in "(D
    // error 5.)".
    description_ = localizedDescription ? std::move(*localizedDescription)
                                        : "The operation couldn’t be completed. (" + domain_ +
                                              " error " + std::to_string(code_) + ".)";
}

}  // namespace tavrin::foundation
