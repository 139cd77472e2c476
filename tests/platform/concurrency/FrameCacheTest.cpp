// Task frames allocated on one thread and freed on another, in numbers that move whole batches.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/concurrency/FrameCache.h"

namespace tavrin::concurrency::detail {
namespace {

struct Frame {
    void* block;
    std::size_t size;
    unsigned char mark;
};

std::vector<Frame> allocateMarked(std::size_t count, unsigned round) {
    // Sizes at and across the edges of the size classes, and beyond the largest.
    constexpr std::size_t sizes[] = {1, 64, 65, 200, 1024, 1025, 5000};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = sizes[i % std::size(sizes)];
        const auto mark = static_cast<unsigned char>(i + round);
        void* block = allocateFrame(size);
        std::memset(block, mark, size);
        frames.push_back({block, size, mark});
    }
    return frames;
}

void checkAndFree(const std::vector<Frame>& frames) {
    for (const Frame& frame : frames) {
        const auto* bytes = static_cast<const unsigned char*>(frame.block);
        for (std::size_t i = 0; i < frame.size; ++i) ASSERT_EQ(bytes[i], frame.mark);
        freeFrame(frame.block, frame.size);
    }
}

TEST(FrameCacheTest, BlocksFreedOnOtherThreadsComeBackWholeAndDistinct) {
    for (unsigned round = 0; round < 4; ++round) {
        // Each round reuses the batches the previous rounds' threads handed back.
        std::vector<std::vector<Frame>> parts;
        for (int part = 0; part < 4; ++part) parts.push_back(allocateMarked(1000, round + part));
        std::vector<std::thread> freers;
        for (const auto& frames : parts) freers.emplace_back([&frames] { checkAndFree(frames); });
        for (auto& freer : freers) freer.join();
    }
}

}  // namespace
}  // namespace tavrin::concurrency::detail
