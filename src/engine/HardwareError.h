#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tavrin {

// A channel build step that failed; thrown by the controller's build operations.
class HardwareError : public std::exception {
  public:
    // status: the OS status of the failing Core Audio call, -1 when the step is no OS call.
    HardwareError(std::string step, std::int32_t status);

    const std::string& step() const noexcept { return step_; }
    std::int32_t status() const noexcept { return status_; }
    // "<step> failed (OSStatus <status>)"
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const HardwareError& a, const HardwareError& b) {
        return a.step_ == b.step_ && a.status_ == b.status_;
    }

  private:
    std::string step_;
    std::int32_t status_;
    std::string description_;
};

}  // namespace tavrin
