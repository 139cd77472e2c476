/*
 * Sets up a fixed cast of demo applications and audio devices and drives them on the simulated
 * machine. The constructor only describes them; populate(), or single start() and plug() calls,
 * create the objects on the machine. The returned ids are kept in lists that share their index
 * with the descriptions, and stopping, unplugging, pausing and measuring all work through them.
 * The pause state is shared by the applications marked as pausing and also applies to those
 * started later.
 */
#include "simulator/DemoScene.h"

#include <cmath>

namespace tavrin::simulator {
namespace {

// The name serves as both the executable name and the displayed name, so it is copied rather than
// moved.
ProcessSpec applicationProcess(pid_t pid, std::string bundleID, std::string name, std::string icon,
                               AudioSource source) {
    ProcessSpec spec;
    spec.pid = pid;
    spec.bundleID = bundleID;
    spec.executableName = name;
    spec.application = ApplicationRecord{name, std::move(icon)};
    spec.source = std::move(source);
    return spec;
}

// Leaves the application record unset, so a helper carries no display name or icon of its own.
ProcessSpec helperProcess(pid_t pid, std::string bundleID, std::string executable,
                          AudioSource source) {
    ProcessSpec spec;
    spec.pid = pid;
    spec.bundleID = std::move(bundleID);
    spec.executableName = std::move(executable);
    spec.source = std::move(source);
    return spec;
}

DeviceSpec device(std::string uid, std::string name) {
    DeviceSpec spec;
    spec.uid = std::move(uid);
    spec.name = std::move(name);
    return spec;
}

}  // namespace

DemoScene::DemoScene(Machine& machine, std::string iconDirectory) : machine_(machine) {
    auto icon = [&](const char* file) { return iconDirectory + "/" + file; };

    // The browser's window process plays nothing; its helpers do, under its name and icon.
    auto browser = applicationProcess(4101, "org.orbit.browser", "Orbit Browser",
                                      icon("browser.svg"), Silence{});
    // The window process is still listed, so that the helpers' parent application can be found,
    // but it has no audio object to tap.
    browser.hasAudioObject = false;
    applications_.push_back(
        {"Orbit Browser (two helper processes)",
         {browser,
          helperProcess(4102, "org.orbit.browser.helper.renderer",
                        "Orbit Browser Helper (Renderer)", Tone{523.25f, 0.12f}),
          helperProcess(4103, "org.orbit.browser.helper.media", "Orbit Browser Helper (Media)",
                        Tone{659.25f, 0.08f})}});
    applications_.push_back({"Groove Player",
                             {applicationProcess(4201, "app.demo.groove", "Groove Player",
                                                 icon("music.svg"), Tone{220.0f, 0.35f})}});
    applications_.push_back({"Cast Radio (pauses now and then)",
                             {applicationProcess(4301, "app.demo.castradio", "Cast Radio",
                                                 icon("radio.svg"), Noise{0.05f, 7})},
                             true});
    ProcessSpec synth;
    synth.pid = 4401;
    synth.executableName = "synth-cli";
    // A running application without a bundle identifier or icon of its own.
    synth.application = ApplicationRecord{"synth-cli", std::nullopt};
    synth.source = Tone{329.63f, 0.1f};
    applications_.push_back({"synth-cli (no bundle identifier)", {synth}});
    applications_.push_back({"Meet Call",
                             {applicationProcess(4501, "app.demo.meet", "Meet Call",
                                                 icon("call.svg"), Tone{392.0f, 0.1f})}});

    auto speakers = device("demo.speakers", "Studio Speakers");
    // Index 0 is the master control, and 1 and 2 are the channels. The headphones fill only the
    // channels and the HDMI display fills none, so the scene covers all three cases.
    speakers.volume[0] = VolumeControl{0.75f, true};
    auto headphones = device("demo.headphones", "USB Headphones");
    headphones.volume[1] = VolumeControl{0.6f, true};
    headphones.volume[2] = VolumeControl{0.6f, true};
    auto hdmi = device("demo.hdmi", "HDMI Display");
    auto microphone = device("demo.microphone", "Built-in Microphone");
    // With no output streams, the microphone gets no clock in plug() and no entry in snapshot().
    microphone.outputStreams = 0;
    microphone.inputStreams = 1;
    devices_ = {{"Studio Speakers (master volume)", speakers},
                {"USB Headphones (channel volumes only)", headphones},
                {"HDMI Display (no volume control)", hdmi},
                {"Built-in Microphone (input only)", microphone}};

    // Sized once both casts are complete, because the other methods use one index for a
    // description and its state.
    running_.resize(applications_.size(), false);
    audioObjects_.resize(applications_.size());
    pluggedDevices_.resize(devices_.size(), kAudioObjectUnknown);
}

DemoScene::~DemoScene() {
    stopClocks();
}

// Devices come first, so the default output, the speakers at index 0, is in place before any
// application starts.
void DemoScene::populate() {
    for (std::size_t i = 0; i < devices_.size(); ++i) plug(i);
    machine_.setDefaultOutputDevice(pluggedDevices_.front());
    for (std::size_t i = 0; i < applications_.size(); ++i) start(i);
}

bool DemoScene::isRunning(std::size_t application) const {
    // at() throws on an index out of range. start() calls this first, which covers its unchecked
    // accesses afterwards.
    return running_.at(application);
}

void DemoScene::start(std::size_t application) {
    if (isRunning(application)) return;
    running_[application] = true;
    // An application started during a pause begins paused, in step with the others that pause.
    const bool paused = applications_[application].pausesNow && paused_;
    for (auto spec : applications_[application].processes) {
        spec.runningOutput = spec.runningOutput && !paused;
        // A zero id means that no audio object was created, so there is nothing to record for that
        // process.
        if (auto id = machine_.addProcess(spec)) audioObjects_[application].push_back(id);
    }
}

void DemoScene::stop(std::size_t application) {
    for (const auto& spec : applications_.at(application).processes)
        machine_.removeProcess(spec.pid);
    audioObjects_[application].clear();
    running_[application] = false;
}

bool DemoScene::isPlugged(std::size_t device) const {
    return pluggedDevices_.at(device) != kAudioObjectUnknown;
}

void DemoScene::plug(std::size_t device) {
    if (isPlugged(device)) return;
    // If the machine returns no id, the slot still reads as unplugged and plug() can be tried
    // again.
    auto id = machine_.addDevice(devices_[device].spec);
    pluggedDevices_[device] = id;
    if (id && devices_[device].spec.outputStreams > 0) machine_.startClock(id);
}

void DemoScene::unplug(std::size_t device) {
    if (!isPlugged(device)) return;
    // The clock is stopped while the id still names a device; after the removal the slot is reset
    // so that the device can be plugged in again.
    machine_.stopClock(pluggedDevices_[device]);
    machine_.removeDevice(pluggedDevices_[device]);
    pluggedDevices_[device] = kAudioObjectUnknown;
}

void DemoScene::togglePausing() {
    paused_ = !paused_;
    for (std::size_t i = 0; i < applications_.size(); ++i) {
        if (!applications_[i].pausesNow) continue;
        // An application that is not running has an empty list here and picks up the new state in
        // start().
        for (auto id : audioObjects_[i]) machine_.setRunningOutput(id, !paused_);
    }
}

// How long the present state lasts: 8 seconds when paused, 60 when playing. The answer changes
// with each togglePausing().
std::chrono::milliseconds DemoScene::pausingSpell() const {
    return paused_ ? std::chrono::seconds(8) : std::chrono::seconds(60);
}

// Leaves the devices plugged in and their ids in place.
void DemoScene::stopClocks() {
    for (auto id : pluggedDevices_) {
        if (id) machine_.stopClock(id);
    }
}

DemoScene::Snapshot DemoScene::snapshot() const {
    Snapshot shot;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (!pluggedDevices_[i] || devices_[i].spec.outputStreams == 0) continue;
        auto played = machine_.played(pluggedDevices_[i]);
        double sum = 0.0;
        for (float sample : played.samples) sum += static_cast<double>(sample) * sample;
        // Root mean square of the played samples: 0.5 and -0.5 sum to 0.5 when squared, the mean
        // is 0.25 and the level 0.5. A device that has played nothing yet reports 0 instead of
        // dividing by zero.
        const auto rms = played.samples.empty()
                             ? 0.0
                             : std::sqrt(sum / static_cast<double>(played.samples.size()));
        shot.devices.push_back({devices_[i].spec.uid, static_cast<float>(rms), played.cycles});
    }
    auto live = machine_.liveObjects();
    shot.taps = live.taps.size();
    shot.aggregates = live.aggregates.size();
    shot.ioProcs = live.ioProcs.size();
    for (const auto& objects : audioObjects_) {
        // Counts audio objects, not applications, so a browser whose two helpers are both muted
        // adds 2.
        for (auto id : objects) shot.processesMutedByTap += machine_.isMutedByTap(id) ? 1 : 0;
    }
    return shot;
}

}  // namespace tavrin::simulator
