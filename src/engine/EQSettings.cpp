/*
 * Builds equaliser settings and tells when they would leave the sound unchanged.
 */
#include "engine/EQSettings.h"

#include <algorithm>
#include <utility>

namespace tavrin {

// The parentheses matter: they make ten zeros, where braces would make a two-element vector of 10
// and 0.
EQSettings::EQSettings(bool enabled) : EQSettings(std::vector<float>(bandCount, 0.0f), enabled) {}

EQSettings::EQSettings(std::vector<float> bandGainsDB, bool enabled)
    : bandGainsDB(std::move(bandGainsDB)), enabled(enabled) {}

EQSettings EQSettings::flat() {
    return EQSettings(false);
}

bool EQSettings::isPassthrough() const {
    return !enabled || std::all_of(bandGainsDB.begin(), bandGainsDB.end(),
                                   [](float band) { return band == 0.0f; });
}

}  // namespace tavrin
