/*
 * Runs sodium_init on the first call; if that failed, every call throws.
 */
#include "platform/foundation/Sodium.h"

#include <sodium.h>

#include <stdexcept>

namespace tavrin::foundation {

void ensureSodiumInitialized() {
    static const bool initialised = sodium_init() >= 0;
    if (!initialised) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace tavrin::foundation
