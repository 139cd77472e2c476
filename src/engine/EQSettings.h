#pragma once
// Per-band equaliser gains of a channel. Part of the engine's vocabulary; no stream is equalised.

#include <vector>

namespace tavrin {

struct EQSettings {
    static constexpr int bandCount = 10;

    // Ten bands of 0 dB.
    explicit EQSettings(bool enabled);
    EQSettings(std::vector<float> bandGainsDB, bool enabled);

    // Ten bands of 0 dB, not enabled.
    static EQSettings flat();

    // True when disabled, without bands, or with every band exactly 0 dB (a NaN band is not 0).
    bool isPassthrough() const;

    friend bool operator==(const EQSettings&, const EQSettings&) = default;

    std::vector<float> bandGainsDB;
    bool enabled;
};

}  // namespace tavrin
