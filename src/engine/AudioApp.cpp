/*
 * Builds the value object for one audio process and hashes it over the same fields that its
 * defaulted equality compares, so equal apps hash alike.
 */
#include "engine/AudioApp.h"

#include <utility>

#include "engine/HashCombine.h"

namespace tavrin {

AudioApp::AudioApp(std::uint32_t objectID, std::int32_t pid, std::string bundleID, std::string name,
                   std::optional<std::string> parentBundleID, bool isPlayingOutput)
    : objectID_(objectID),
      pid_(pid),
      bundleID_(std::move(bundleID)),
      name_(std::move(name)),
      parentBundleID_(std::move(parentBundleID)),
      isPlayingOutput_(isPlayingOutput) {}

}  // namespace tavrin

// The playing flag is part of the hash and can still change later, so an app held as a key in an
// unordered container must not have it changed there, or lookups would miss it.
std::size_t std::hash<tavrin::AudioApp>::operator()(const tavrin::AudioApp& app) const noexcept {
    std::size_t seed = 0;
    tavrin::hashCombine(seed, app.objectID());
    tavrin::hashCombine(seed, app.pid());
    tavrin::hashCombine(seed, app.bundleID());
    tavrin::hashCombine(seed, app.name());
    // A presence mark first, so an absent parent never hashes like some present value.
    tavrin::hashCombine(seed, app.parentBundleID().has_value());
    if (app.parentBundleID()) tavrin::hashCombine(seed, *app.parentBundleID());
    tavrin::hashCombine(seed, app.isPlayingOutput());
    return seed;
}
