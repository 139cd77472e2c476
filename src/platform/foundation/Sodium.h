#pragma once

namespace tavrin::foundation {

// Initialises libsodium once per process (thread-safe); every user of libsodium calls it first.
void ensureSodiumInitialized();

}  // namespace tavrin::foundation
