#pragma once
// The scene the application runs on by default: a handful of applications that play sound (a
// browser whose helper processes play, a program without a bundle identifier, a podcast player
// that pauses and plays again), three output devices (master volume, channel volumes only, no
// volume control) and an input-only device. Users start and stop the applications and plug and
// unplug the devices from the simulated system's window.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/Machine.h"

namespace tavrin::simulator {

class DemoScene {
  public:
    struct Application {
        std::string title;
        std::vector<ProcessSpec> processes;  // the first one is the application itself
        bool pausesNow = false;              // pauses and plays again (see togglePausing)
    };
    struct Device {
        std::string title;
        DeviceSpec spec;
    };
    // What the machine plays and holds, for the test report.
    struct Snapshot {
        struct DevicePlay {
            std::string uid;
            float rms = 0.0f;
            std::uint64_t cycles = 0;
        };
        std::vector<DevicePlay> devices;
        std::size_t taps = 0;
        std::size_t aggregates = 0;
        std::size_t ioProcs = 0;
        std::size_t processesMutedByTap = 0;
    };

    // `iconDirectory` prefixes the icon file names of the scene's applications.
    DemoScene(Machine& machine, std::string iconDirectory);
    ~DemoScene();
    DemoScene(const DemoScene&) = delete;
    DemoScene& operator=(const DemoScene&) = delete;

    // Plugs every device (starting its clock) and chooses the speakers as the default output,
    // starts every application.
    void populate();

    const std::vector<Application>& applications() const { return applications_; }
    const std::vector<Device>& devices() const { return devices_; }

    bool isRunning(std::size_t application) const;
    void start(std::size_t application);
    void stop(std::size_t application);

    bool isPlugged(std::size_t device) const;
    void plug(std::size_t device);
    void unplug(std::size_t device);

    // Flips the playing state of the applications that pause now and then.
    void togglePausing();
    // How long they keep their present state: they play about a minute, then pause for a few
    // seconds, so that their rows do not move under the pointer more often.
    std::chrono::milliseconds pausingSpell() const;

    // Stops every device clock; call before the machine goes.
    void stopClocks();

    Snapshot snapshot() const;

  private:
    Machine& machine_;
    std::vector<Application> applications_;
    std::vector<Device> devices_;
    std::vector<bool> running_;                             // per application
    std::vector<std::vector<AudioObjectID>> audioObjects_;  // per application: its audio clients
    std::vector<AudioObjectID> pluggedDevices_;             // per device; 0: unplugged
    bool paused_ = false;
};

}  // namespace tavrin::simulator
