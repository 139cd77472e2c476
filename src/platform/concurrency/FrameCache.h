#pragma once
// Memory for task frames, which one thread allocates and another frees. Freed blocks gather per
// thread and move between threads in batches, so a burst of tasks started on one thread and ended
// on others costs no contended allocator lock a task. Blocks are kept for reuse, never returned.

#include <cstddef>

namespace tavrin::concurrency::detail {

void* allocateFrame(std::size_t size);
void freeFrame(void* block, std::size_t size) noexcept;

// For std::allocate_shared of what a task's frame owns.
template <class T>
struct FrameAllocator {
    using value_type = T;
    FrameAllocator() = default;
    template <class U>
    FrameAllocator(const FrameAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateFrame(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { freeFrame(block, n * sizeof(T)); }
    friend bool operator==(const FrameAllocator&, const FrameAllocator&) = default;
};

}  // namespace tavrin::concurrency::detail
