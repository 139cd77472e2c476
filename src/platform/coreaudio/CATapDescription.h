#pragma once
// What a process tap captures and how it treats the captured processes' normal output.

#include <string>
#include <utility>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

enum CATapMuteBehavior : SInt32 {
    CATapUnmuted = 0,  // the processes stay audible at their normal output
    CATapMuted = 1,    // silenced at their normal output for as long as the tap exists
};

class CATapDescription {
  public:
    // A stereo mixdown of the given process objects.
    static CATapDescription stereoMixdownOfProcesses(std::vector<AudioObjectID> processes) {
        CATapDescription description;
        description.processes_ = std::move(processes);
        return description;
    }

    void setName(std::string name) { name_ = std::move(name); }
    void setPrivate(bool isPrivate) { private_ = isPrivate; }
    void setMuteBehavior(SInt32 behavior) { muteBehavior_ = behavior; }

    const std::vector<AudioObjectID>& processes() const { return processes_; }
    const std::string& name() const { return name_; }
    bool isPrivate() const { return private_; }
    SInt32 muteBehavior() const { return muteBehavior_; }

  private:
    CATapDescription() = default;

    std::vector<AudioObjectID> processes_;
    std::string name_;
    bool private_ = false;
    SInt32 muteBehavior_ = CATapUnmuted;
};
