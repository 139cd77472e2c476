#pragma once
// The system's permission library, opened at run time: once per process, on first use, and never
// closed or opened again. Only absolute paths are loaded: the system's path names the installed
// library, and the bundled path is taken from the application's own directory, never from the
// working directory.

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/tcc/TCC.h"

namespace tavrin::tcc {

inline constexpr std::string_view kSystemLibraryPath =
    "/System/Library/PrivateFrameworks/TCC.framework/TCC";
inline constexpr std::string_view kBundledLibraryPath = "TCC.framework/TCC";

// Where `path` (one of the two above) is loaded from; empty when it cannot be resolved.
std::filesystem::path resolvedLibraryPath(std::string_view path);

// The library's handle, or null when neither path opened. Safe against concurrent first use.
void* library();

// Looked up in the library at every call; null without a library or without the function.
TCCAccessPreflightFunction preflightFunction();
TCCAccessRequestFunction requestFunction();

// A block holding one reference, which the caller releases; its first invocation calls
// `completion`, later ones do nothing.
TCCAccessBlock* makeBlock(std::function<void(bool granted)> completion);

}  // namespace tavrin::tcc
