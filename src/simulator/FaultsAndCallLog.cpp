// Injected failures, the call log and the live objects that tests inspect.

#include <algorithm>

#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

std::string_view callName(Call call) {
    switch (call) {
        case Call::HasProperty:
            return "AudioObjectHasProperty";
        case Call::IsPropertySettable:
            return "AudioObjectIsPropertySettable";
        case Call::GetPropertyDataSize:
            return "AudioObjectGetPropertyDataSize";
        case Call::GetPropertyData:
            return "AudioObjectGetPropertyData";
        case Call::SetPropertyData:
            return "AudioObjectSetPropertyData";
        case Call::CreateProcessTap:
            return "AudioHardwareCreateProcessTap";
        case Call::DestroyProcessTap:
            return "AudioHardwareDestroyProcessTap";
        case Call::CreateAggregateDevice:
            return "AudioHardwareCreateAggregateDevice";
        case Call::DestroyAggregateDevice:
            return "AudioHardwareDestroyAggregateDevice";
        case Call::CreateIOProcID:
            return "AudioDeviceCreateIOProcIDWithBlock";
        case Call::DestroyIOProcID:
            return "AudioDeviceDestroyIOProcID";
        case Call::DeviceStart:
            return "AudioDeviceStart";
        case Call::DeviceStop:
            return "AudioDeviceStop";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new call lacks a name.
    return "unknown call";
}

// Takes no lock itself, because failWhen locks mutex_, which is not recursive.
void Machine::failCall(Call call, OSStatus status, int times) {
    failWhen([call](const CallRecord& record) { return record.call == call; }, status, times);
}

// Faults queue up behind earlier ones, and the first match wins. The predicate runs while mutex_
// is held, so it must not call a member of the machine that locks.
void Machine::failWhen(std::function<bool(const CallRecord&)> predicate, OSStatus status,
                       int times) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{std::move(predicate), status, times});
}

// Both kinds of read draw on the same count: with times 1, a caller that asks for the size first
// uses up the fault there, and its data read then goes through.
void Machine::failPropertyRead(AudioObjectID object, AudioObjectPropertySelector selector,
                               OSStatus status, int times) {
    failWhen(
        [object, selector](const CallRecord& record) {
            return (record.call == Call::GetPropertyData ||
                    record.call == Call::GetPropertyDataSize) &&
                   record.object == object && record.address.mSelector == selector;
        },
        status, times);
}

void Machine::clearFailures() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<CallRecord> Machine::callLog() const {
    std::lock_guard lock(mutex_);
    return callLog_;
}

void Machine::clearCallLog() {
    std::lock_guard lock(mutex_);
    callLog_.clear();
}

void Machine::setCallLogging(bool enabled) {
    std::lock_guard lock(mutex_);
    logging_ = enabled;
}

// Call with mutex_ held. Only the first matching fault is charged: one set for 2 times goes from 2
// to 1 on the first match, then to 0 and is erased on the second, so a third call gets nullopt
// unless a later fault matches.
std::optional<OSStatus> Machine::injectedFault(const CallRecord& record) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->matches(record)) continue;
        // Copied first, because the erase below invalidates the iterator.
        OSStatus status = it->status;
        if (it->remaining != kAlways && --it->remaining == 0) faults_.erase(it);
        return status;
    }
    return std::nullopt;
}

// Call with mutex_ held. Each outcome passes through here, injected failures included, so the log
// shows the status the caller got; with logging off the status is still returned.
OSStatus Machine::finish(CallRecord record, OSStatus status) {
    record.status = status;
    if (logging_) callLog_.push_back(std::move(record));
    return status;
}

LiveObjects Machine::liveObjects() const {
    std::lock_guard lock(mutex_);
    LiveObjects live;
    for (const auto& [id, tap] : taps_) live.taps.push_back(tap);
    for (const auto& [id, aggregate] : aggregates_) live.aggregates.push_back(aggregate);
    for (const auto& [token, ioProc] : ioProcs_) {
        live.ioProcs.push_back({ioProc->id, ioProc->device, ioProc->started, ioProc->queue});
    }
    // The hash maps yield no fixed order. Ids are handed out in rising order, so sorting by id
    // makes it stable; ioProcs_ is already ordered by its tokens.
    auto byID = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::sort(live.taps.begin(), live.taps.end(), byID);
    std::sort(live.aggregates.begin(), live.aggregates.end(), byID);
    // Counts from the machine's construction, so strings alive before it are left out.
    live.cfStrings = coreaudio::liveCFStringCount() - cfStringBaseline_;
    return live;
}

}  // namespace tavrin::simulator
