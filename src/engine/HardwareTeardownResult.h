#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// What tearing down one session left behind.
struct HardwareTeardownResult {
    std::uint32_t appID = 0;
    // Each text names the Core Audio call that failed and its status, e.g.
    // "AudioHardwareDestroyProcessTap (OSStatus -50)".
    std::vector<std::string> failures;

    // Everything the session created is gone and the application plays normally again.
    bool restored() const noexcept { return failures.empty(); }

    friend bool operator==(const HardwareTeardownResult&, const HardwareTeardownResult&) = default;
};

}  // namespace tavrin
