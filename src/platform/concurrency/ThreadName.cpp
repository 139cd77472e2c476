/*
 * Copies the name into a zeroed 16-byte buffer, because a string_view need not end in the null
 * that pthread_setname_np() expects.
 */
#include "platform/concurrency/ThreadName.h"

#include <pthread.h>

#include <algorithm>

namespace tavrin::concurrency {

void nameCurrentThread(std::string_view name) noexcept {
    char shortName[16] = {};
    std::copy_n(name.begin(), std::min(name.size(), sizeof shortName - 1), shortName);
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace tavrin::concurrency
