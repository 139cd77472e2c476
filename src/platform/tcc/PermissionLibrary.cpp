/*
 * Opens the permission library, looks up its two entry points by name, and builds the
 * reference-counted blocks that carry a request's answer back. Both lookups go through library(),
 * whose first call tries the candidate paths and fixes the handle for the rest of the process. A
 * block holds its own atomic state, so it may be retained, invoked and released from different
 * threads.
 */
#include "platform/tcc/PermissionLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace tavrin::tcc {

namespace {

std::filesystem::path executableDirectory() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) return {};
    return executable.parent_path();
}

void* open() {
    // The order matters: the bundled copy is tried only when the installed one does not open.
    for (std::string_view path : {kSystemLibraryPath, kBundledLibraryPath}) {
        const auto resolved = resolvedLibraryPath(path);
        if (resolved.empty()) continue;
        if (void* handle = dlopen(resolved.c_str(), RTLD_NOW)) return handle;
    }
    return nullptr;
}

// The three callbacks cast the interface pointer back to this type, so they may only be given
// blocks that makeBlock() created.
struct CompletionBlock : TCCAccessBlock {
    std::atomic<long> references{1};
    std::atomic<bool> invoked{false};
    std::function<void(bool)> completion;
};

void invokeBlock(TCCAccessBlock* block, bool granted) {
    auto* self = static_cast<CompletionBlock*>(block);
    // The exchange lets a single caller through, even if two threads invoke the block at once.
    if (self->invoked.exchange(true, std::memory_order_acq_rel)) return;
    self->completion(granted);
}

void retainBlock(TCCAccessBlock* block) {
    static_cast<CompletionBlock*>(block)->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseBlock(TCCAccessBlock* block) {
    auto* self = static_cast<CompletionBlock*>(block);
    // fetch_sub returns the count before the decrement, so 1 means the last reference.
    // Acquire-release ordering makes the other threads' use of the block happen before the delete.
    if (self->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete self;
}

}  // namespace

std::filesystem::path resolvedLibraryPath(std::string_view path) {
    if (path == kSystemLibraryPath) return TAVRIN_INSTALLED_PERMISSION_LIBRARY;
    std::filesystem::path candidate(path);
    if (candidate.is_absolute()) return candidate;
    const auto directory = executableDirectory();
    // With the program at /opt/x/bin/app, the bundled path becomes /opt/x/bin/TCC.framework/TCC.
    return directory.empty() ? std::filesystem::path() : directory / candidate;
}

void* library() {
    // Kept also when null: a library that failed to open is not tried again.
    static void* const handle = open();
    return handle;
}

TCCAccessPreflightFunction preflightFunction() {
    void* handle = library();
    return handle ? reinterpret_cast<TCCAccessPreflightFunction>(dlsym(handle, kPreflightSymbol))
                  : nullptr;
}

TCCAccessRequestFunction requestFunction() {
    void* handle = library();
    return handle ? reinterpret_cast<TCCAccessRequestFunction>(dlsym(handle, kRequestSymbol))
                  : nullptr;
}

TCCAccessBlock* makeBlock(std::function<void(bool granted)> completion) {
    auto* block = new CompletionBlock;
    block->invoke = invokeBlock;
    block->retain = retainBlock;
    block->release = releaseBlock;
    block->completion = std::move(completion);
    return block;
}

}  // namespace tavrin::tcc
