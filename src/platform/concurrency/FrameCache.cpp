#include "platform/concurrency/FrameCache.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace tavrin::concurrency::detail {

namespace {

constexpr std::size_t granule = 64;
constexpr std::size_t classCount = 16;  // blocks up to 1 KiB; larger ones go to the allocator
constexpr std::size_t batchSize = 64;
#ifdef __SANITIZE_ADDRESS__
constexpr bool recycles = false;  // AddressSanitizer keeps catching a frame used after its end
#else
constexpr bool recycles = true;
#endif

struct Block {
    Block* next;
};

struct Batch {
    Block* first = nullptr;
    std::size_t count = 0;
};

struct Shared {
    std::mutex mutex;
    std::array<std::vector<Block*>, classCount> batches;  // each a chain of batchSize blocks
};

Shared& shared() {
    static auto* instance = new Shared;  // outlives every thread's cache
    return *instance;
}

// Frames freed by other thread-local destructors after this thread's cache is gone go straight
// back to the allocator.
thread_local bool ended = false;

struct Local {
    std::array<Batch, classCount> free;

    ~Local() {
        ended = true;
        for (std::size_t c = 0; c < classCount; ++c) {
            for (Block* block = free[c].first; block;) {
                Block* next = block->next;
                ::operator delete(block);
                block = next;
            }
        }
    }
};

thread_local Local local;

std::size_t classOf(std::size_t size) noexcept {
    return (size + granule - 1) / granule - 1;
}

}  // namespace

void* allocateFrame(std::size_t size) {
    const std::size_t c = classOf(size);
    if (!recycles || c >= classCount || ended) return ::operator new((c + 1) * granule);
    Batch& mine = local.free[c];
    if (!mine.first) {
        std::lock_guard lock(shared().mutex);
        auto& batches = shared().batches[c];
        if (!batches.empty()) {  // the only lock a batch of frames costs
            mine.first = batches.back();
            mine.count = batchSize;
            batches.pop_back();
        }
    }
    if (Block* block = mine.first) {
        mine.first = block->next;
        --mine.count;
        return block;
    }
    return ::operator new((c + 1) * granule);
}

void freeFrame(void* block, std::size_t size) noexcept {
    const std::size_t c = classOf(size);
    if (!recycles || c >= classCount || ended) {
        ::operator delete(block);
        return;
    }
    Batch& mine = local.free[c];
    auto* freed = static_cast<Block*>(block);
    freed->next = mine.first;
    mine.first = freed;
    if (++mine.count < batchSize) return;
    try {
        std::lock_guard lock(shared().mutex);
        shared().batches[c].push_back(mine.first);
        mine = {};
    } catch (...) {
        // No room to hand the batch over: it stays with this thread, which reuses it.
    }
}

}  // namespace tavrin::concurrency::detail
