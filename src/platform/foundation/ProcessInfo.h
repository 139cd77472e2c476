#pragma once

#include <cstdint>

namespace tavrin::foundation {

// Facts about the running process.
class ProcessInfo {
  public:
    static const ProcessInfo& processInfo();

    std::int32_t processIdentifier() const;

  private:
    ProcessInfo() = default;
};

}  // namespace tavrin::foundation
