#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace tavrin::updater {

// The builds that the user chose to skip; a skipped build is not offered again, a newer one is.
class SkippedVersions {
  public:
    virtual ~SkippedVersions() = default;
    virtual bool isSkipped(std::uint64_t build) const = 0;
    virtual void skip(std::uint64_t build) = 0;
};

// Kept for the life of the process only.
class SkippedVersionsInMemory final : public SkippedVersions {
  public:
    bool isSkipped(std::uint64_t build) const override {
        std::lock_guard lock(mutex_);
        return builds_.contains(build);
    }
    void skip(std::uint64_t build) override {
        std::lock_guard lock(mutex_);
        builds_.insert(build);
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::uint64_t> builds_;
};

}  // namespace tavrin::updater
