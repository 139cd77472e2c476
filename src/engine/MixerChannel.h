#pragma once
// One application's channel as the engine would describe it: the application, its linear gain,
// mute, output and equaliser. Part of the engine's vocabulary; no operation builds one yet.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/AudioApp.h"
#include "engine/EQSettings.h"

namespace tavrin {

class MixerChannel {
  public:
    MixerChannel(AudioApp app, float gain, bool muted, std::optional<std::string> outputDeviceUID,
                 EQSettings eq);

    std::uint32_t id() const { return app_.objectID(); }
    const AudioApp& app() const { return app_; }

    float gain() const { return gain_; }
    void setGain(float gain) { gain_ = gain; }
    bool muted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }
    // Absent means the system output.
    const std::optional<std::string>& outputDeviceUID() const { return outputDeviceUID_; }
    void setOutputDeviceUID(std::optional<std::string> uid) { outputDeviceUID_ = std::move(uid); }
    const EQSettings& eq() const { return eq_; }
    void setEq(EQSettings eq) { eq_ = std::move(eq); }

    // 0 when muted, else the gain as stored (not clamped).
    float effectiveGain() const { return muted_ ? 0.0f : gain_; }

  private:
    AudioApp app_;
    float gain_;
    bool muted_;
    std::optional<std::string> outputDeviceUID_;
    EQSettings eq_;
};

}  // namespace tavrin
