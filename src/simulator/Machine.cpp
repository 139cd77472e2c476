/*
 * Ties the machine's clock threads and its installation as backend and process directory to its
 * lifetime, putting back on destruction what install() displaced.
 */
#include "simulator/Machine.h"

#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

Machine::Machine() : cfStringBaseline_(coreaudio::liveCFStringCount()) {}

Machine::~Machine() {
    std::map<AudioObjectID, std::unique_ptr<Clock>> clocks;
    {
        std::lock_guard lock(clocksMutex_);
        // Emptied under the lock, so the threads are stopped without holding clocksMutex_.
        clocks.swap(clocks_);
    }
    for (auto& [device, clock] : clocks) stopClockThread(*clock);
    if (installed_) {
        coreaudio::installAudioHardwareBackend(previousBackend_);
        appkit::installProcessDirectory(previousDirectory_);
    }
}

void Machine::install() {
    if (installed_) return;
    previousBackend_ = coreaudio::installAudioHardwareBackend(this);
    previousDirectory_ = appkit::installProcessDirectory(this);
    installed_ = true;
}

}  // namespace tavrin::simulator
