// The simulated system's permission library, which the application opens at run time. It answers
// the audio-capture service from the process's permission store; every other service is denied.
// Built in variants that lack one of the two functions, as a damaged system would.

#include <memory>

#include "platform/tcc/TCC.h"
#include "simulator/PermissionStore.h"

namespace {

using tavrin::simulator::PermissionStore;

bool isAudioCapture(CFStringRef service) {
    return CFStringGetUTF8(service) == "kTCCServiceAudioCapture";
}

}  // namespace

extern "C" {

#if TAVRIN_TCC_PREFLIGHT
__attribute__((visibility("default"))) int TCCAccessPreflight(CFStringRef service,
                                                              CFDictionaryRef) {
    return isAudioCapture(service) ? PermissionStore::shared().preflight() : 1;
}
#endif

#if TAVRIN_TCC_REQUEST
__attribute__((visibility("default"))) void TCCAccessRequest(CFStringRef service, CFDictionaryRef,
                                                             TCCAccessBlock* block) {
    if (!isAudioCapture(service)) {
        block->invoke(block, false);
        return;
    }
    // The store may keep the answer past this call: it holds a reference of its own.
    block->retain(block);
    std::shared_ptr<TCCAccessBlock> kept(block, [](TCCAccessBlock* b) { b->release(b); });
    PermissionStore::shared().request([kept](bool granted) { kept->invoke(kept.get(), granted); });
}
#endif

}  // extern "C"
