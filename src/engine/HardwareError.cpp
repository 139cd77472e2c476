/*
 * Formats the error text once at construction, so what() only returns a stored pointer.
 */
#include "engine/HardwareError.h"

#include <utility>

namespace tavrin {

// description_ reads the members, not the moved-from parameter, so it must stay declared after
// them.
HardwareError::HardwareError(std::string step, std::int32_t status)
    : step_(std::move(step)),
      status_(status),
      description_(step_ + " failed (OSStatus " + std::to_string(status_) + ")") {}

}  // namespace tavrin
