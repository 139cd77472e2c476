#pragma once
// A reference-counted, immutable string: the string references that property reads hand over. A
// read returns a retained reference; whoever receives it releases it with CFRelease.

#include <string>
#include <string_view>

struct CFStringObject;  // opaque
using CFStringRef = const CFStringObject*;

// A new string holding a copy of the UTF-8 text; the caller owns the one reference.
CFStringRef CFStringCreateWithUTF8(std::string_view text);

// Both accept null and then do nothing.
CFStringRef CFRetain(CFStringRef string);
void CFRelease(CFStringRef string);

// The string's UTF-8 text; empty for null.
std::string CFStringGetUTF8(CFStringRef string);

namespace tavrin::coreaudio {

// Strings created and not yet released, in the whole process: how tests find a leaked reference.
long liveCFStringCount();

}  // namespace tavrin::coreaudio
