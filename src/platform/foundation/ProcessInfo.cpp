/*
 * Gives access to the running process through one shared object without state, created on first
 * use.
 */
#include "platform/foundation/ProcessInfo.h"

#include <unistd.h>

namespace tavrin::foundation {

const ProcessInfo& ProcessInfo::processInfo() {
    static const ProcessInfo info;
    return info;
}

std::int32_t ProcessInfo::processIdentifier() const {
    return static_cast<std::int32_t>(getpid());
}

}  // namespace tavrin::foundation
