#pragma once
// One process that plays audio, as the enumeration lists it. Its identity is the Core Audio
// process object id; every field but isPlayingOutput is fixed at construction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

class AudioApp {
  public:
    AudioApp(std::uint32_t objectID, std::int32_t pid, std::string bundleID, std::string name,
             std::optional<std::string> parentBundleID, bool isPlayingOutput);

    std::uint32_t objectID() const { return objectID_; }
    std::uint32_t id() const { return objectID_; }
    std::int32_t pid() const { return pid_; }
    // "pid " and the decimal pid when the process has no bundle identifier.
    const std::string& bundleID() const { return bundleID_; }
    const std::string& name() const { return name_; }
    // The owning application's identifier; absent when the process has no bundle identifier.
    const std::optional<std::string>& parentBundleID() const { return parentBundleID_; }
    bool isPlayingOutput() const { return isPlayingOutput_; }
    void setPlayingOutput(bool playing) { isPlayingOutput_ = playing; }

    // Names the channel, its remembered settings and its row across process restarts, so all
    // helpers of one application share it.
    const std::string& stableKey() const { return parentBundleID_ ? *parentBundleID_ : bundleID_; }

    friend bool operator==(const AudioApp&, const AudioApp&) = default;

  private:
    std::uint32_t objectID_;
    std::int32_t pid_;
    std::string bundleID_;
    std::string name_;
    std::optional<std::string> parentBundleID_;
    bool isPlayingOutput_;
};

}  // namespace tavrin

template <>
struct std::hash<tavrin::AudioApp> {
    std::size_t operator()(const tavrin::AudioApp& app) const noexcept;
};
