#pragma once
// The C interface of the system's permission library, as the application calls it: a preflight
// that reads a service's permission and a request that asks for it. The library is opened at run
// time and its functions are looked up by name.

#include "platform/coreaudio/CFString.h"

extern "C" {

// Options of a preflight or a request; the application always passes null.
typedef const void* CFDictionaryRef;

// A reference-counted callable with one Boolean argument: what a request is answered through.
// Whoever keeps a block past the call it was handed to retains it, and releases it when done.
typedef struct TCCAccessBlock TCCAccessBlock;
struct TCCAccessBlock {
    void (*invoke)(TCCAccessBlock* block, bool granted);  // called once, on any thread
    void (*retain)(TCCAccessBlock* block);
    void (*release)(TCCAccessBlock* block);
};

// 0 granted, 1 denied; any other value is neither.
typedef int (*TCCAccessPreflightFunction)(CFStringRef service, CFDictionaryRef options);
// Answers through `block`, during the call or later on a thread of the library's own.
typedef void (*TCCAccessRequestFunction)(CFStringRef service, CFDictionaryRef options,
                                         TCCAccessBlock* block);

}  // extern "C"

namespace tavrin::tcc {

inline constexpr const char* kPreflightSymbol = "TCCAccessPreflight";
inline constexpr const char* kRequestSymbol = "TCCAccessRequest";

}  // namespace tavrin::tcc
