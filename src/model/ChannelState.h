#pragma once
// The observable state of one application's channel, read by its row in the panel.
//
// Main actor only: created, read and written there, by the model. Every field is an Observed<T> of
// its own: reading it through its accessor (`channel.gainPercent().get()`) in a tracking scope
// depends on that field alone, and every setter notifies that field's observers, also when the
// value is unchanged. The panel reads fields and calls the model's operations; it never calls a
// setter.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/AudioApp.h"
#include "platform/observation/Observation.h"

namespace tavrin::model {

class ChannelState {
  public:
    template <class T>
    using Observed = observation::Observed<T>;

    ChannelState(AudioApp app, int gainPercent, bool muted, std::optional<std::string> outputUID);
    // At 100 percent.
    ChannelState(AudioApp app, bool muted, std::optional<std::string> outputUID);

    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    // The stable key of the application given at creation; never changes and is not observable.
    const std::string& stableKey() const { return stableKey_; }
    // The row's identity: the stable key. Registers no dependency.
    const std::string& id() const { return stableKey_; }
    // The process object id the engine keys the channel's session by; depends on `app`.
    std::uint32_t objectID() const { return app_.get().objectID(); }

    // The process record the channel stands for; replaced when the application reappears under
    // another process object.
    const Observed<AudioApp>& app() const { return app_; }
    // Volume in percent, 0...200 in use; above 100 is a boost. Stored unclamped.
    const Observed<int>& gainPercent() const { return gainPercent_; }
    const Observed<bool>& muted() const { return muted_; }
    // Meter position, 0...1.
    const Observed<float>& level() const { return level_; }
    // The engine holds a session for this channel.
    const Observed<bool>& active() const { return active_; }
    // The application is among the audible ones; false: the channel is idle.
    const Observed<bool>& isPlaying() const { return isPlaying_; }
    // The output device's UID; absent: the system's default output.
    const Observed<std::optional<std::string>>& outputUID() const { return outputUID_; }
    // The text of the last failed build or reroute.
    const Observed<std::optional<std::string>>& lastError() const { return lastError_; }
    // Consecutive silent meter polls while the process was audible.
    const Observed<int>& zeroStreak() const { return zeroStreak_; }
    // Consecutive reconciliation passes without the application.
    const Observed<int>& idleTicks() const { return idleTicks_; }

    // Written by the model only.
    void setApp(AudioApp app) { app_.set(std::move(app)); }
    void setGainPercent(int percent) { gainPercent_.set(percent); }
    void setMuted(bool muted) { muted_.set(muted); }
    void setLevel(float level) { level_.set(level); }
    void setActive(bool active) { active_.set(active); }
    void setIsPlaying(bool playing) { isPlaying_.set(playing); }
    void setOutputUID(std::optional<std::string> uid) { outputUID_.set(std::move(uid)); }
    void setLastError(std::optional<std::string> text) { lastError_.set(std::move(text)); }
    void setZeroStreak(int count) { zeroStreak_.set(count); }
    void setIdleTicks(int count) { idleTicks_.set(count); }

  private:
    const std::string stableKey_;
    Observed<AudioApp> app_;
    Observed<int> gainPercent_;
    Observed<bool> muted_;
    Observed<float> level_{0.0f};
    Observed<bool> active_{false};
    Observed<bool> isPlaying_{true};
    Observed<std::optional<std::string>> outputUID_;
    Observed<std::optional<std::string>> lastError_;
    Observed<int> zeroStreak_{0};
    Observed<int> idleTicks_{0};
};

}  // namespace tavrin::model
