/*
 * Keeps immutable strings that begin with one reference and are deleted when the last one is
 * released, with a process-wide counter moving at creation and deletion.
 */
#include "platform/coreaudio/CFString.h"

#include <atomic>

struct CFStringObject {
    std::string text;
    // Mutable because every reference is a pointer to const, yet retaining and releasing must
    // change the count.
    mutable std::atomic<long> references{1};
};

namespace {
std::atomic<long> liveStrings{0};
}

CFStringRef CFStringCreateWithUTF8(std::string_view text) {
    liveStrings.fetch_add(1, std::memory_order_relaxed);
    return new CFStringObject{std::string(text)};
}

CFStringRef CFRetain(CFStringRef string) {
    if (string) string->references.fetch_add(1, std::memory_order_relaxed);
    return string;
}

void CFRelease(CFStringRef string) {
    if (!string) return;
    // fetch_sub returns the count before the subtraction, so 1 means the last reference;
    // acquire-release ordering puts other threads' use before the delete.
    if (string->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        liveStrings.fetch_sub(1, std::memory_order_relaxed);
        delete string;
    }
}

std::string CFStringGetUTF8(CFStringRef string) {
    return string ? string->text : std::string();
}

namespace tavrin::coreaudio {

long liveCFStringCount() {
    return liveStrings.load(std::memory_order_relaxed);
}

}  // namespace tavrin::coreaudio
