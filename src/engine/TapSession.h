#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/AudioApp.h"
#include "engine/MixMetrics.h"
#include "engine/RealtimeMixBox.h"
#include "platform/coreaudio/CoreAudioTypes.h"

namespace tavrin {

// The Core Audio objects the controller created for one application. The three object fields say
// exactly what exists: each is set the moment its object is created and cleared the moment it is
// destroyed, so a partly torn-down session says what is left. Releasing a session destroys
// nothing. Touched only on the controller's actor, except `mix` and `metrics`, which the
// session's IO block shares.
struct TapSession {
    TapSession(AudioApp app, std::optional<std::string> outputUID)
        : app(std::move(app)), outputUID(std::move(outputUID)) {}

    const AudioApp app;
    // The output asked for; absent means the default output, resolved anew at every build.
    std::optional<std::string> outputUID;
    // The output it was built on.
    std::string deviceUID;
    AudioObjectID tapID = kAudioObjectUnknown;
    AudioObjectID aggID = kAudioObjectUnknown;
    AudioDeviceIOProcID ioProc = nullptr;
    // Its last teardown failed: the retry loop tears it down again.
    bool teardownFailed = false;
    // The IO block's cycle count at the last peak reading.
    std::int32_t cyclesAtLastPeak = 0;
    const std::shared_ptr<RealtimeMixBox> mix = std::make_shared<RealtimeMixBox>();
    const std::shared_ptr<MixMetrics> metrics = std::make_shared<MixMetrics>();
};

}  // namespace tavrin
