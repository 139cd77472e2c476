/*
 * Builds the value object for one output device and hashes all three fields that its equality
 * compares.
 */
#include "engine/AudioOutputDevice.h"

#include <utility>

#include "engine/HashCombine.h"

namespace tavrin {

AudioOutputDevice::AudioOutputDevice(std::uint32_t deviceID, std::string uid, std::string name)
    : deviceID_(deviceID), uid_(std::move(uid)), name_(std::move(name)) {}

}  // namespace tavrin

// Two values with the same UID but another device id or name are unequal and normally hash apart.
std::size_t std::hash<tavrin::AudioOutputDevice>::operator()(
    const tavrin::AudioOutputDevice& device) const noexcept {
    std::size_t seed = 0;
    tavrin::hashCombine(seed, device.deviceID());
    tavrin::hashCombine(seed, device.uid());
    tavrin::hashCombine(seed, device.name());
    return seed;
}
