#pragma once
// One device with output streams. Its identity is its persistent UID, which is also the routing
// target a channel stores.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

class AudioOutputDevice {
  public:
    AudioOutputDevice(std::uint32_t deviceID, std::string uid, std::string name);

    std::uint32_t deviceID() const { return deviceID_; }
    const std::string& uid() const { return uid_; }
    const std::string& id() const { return uid_; }
    // The UID when the device has no name.
    const std::string& name() const { return name_; }

    friend bool operator==(const AudioOutputDevice&, const AudioOutputDevice&) = default;

  private:
    std::uint32_t deviceID_;
    std::string uid_;
    std::string name_;
};

}  // namespace tavrin

template <>
struct std::hash<tavrin::AudioOutputDevice> {
    std::size_t operator()(const tavrin::AudioOutputDevice& device) const noexcept;
};
