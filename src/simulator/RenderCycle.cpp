// The render cycle: what processes play, the IO blocks each cycle runs, and device clocks.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/concurrency/ThreadName.h"
#include "platform/dispatch/DispatchQueue.h"
#include "simulator/Machine.h"
#include "simulator/MachineRecords.h"

namespace tavrin::simulator {

namespace {

// Uniform in [-1, 1], from the frame and channel alone.
float noiseSample(std::uint32_t seed, std::uint64_t frame, UInt32 channel) {
    // Numbers the samples across channels, so frame 10 on channel 1 is sample 21, and puts the
    // seed in the upper half. The steps below scatter neighbouring numbers.
    std::uint64_t x = (frame * kChannels + channel) ^ (std::uint64_t(seed) << 32);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    // Keeps the top 53 bits, which a double holds exactly. Dividing by 2^52 gives 0 up to just
    // under 2, and subtracting 1 centres that on 0.
    return float(double(x >> 11) / double(1ULL << 52) - 1.0);
}

}  // namespace

// Adds to out, so the caller clears the buffer first and can mix several processes into it. It
// needs framesPerCycle times kChannels floats. Nothing is remembered between calls: the samples
// follow from firstFrame, so a device and a tap hear the same signal in the same cycle. Called
// with the mutex held.
void Machine::mixProcess(const Process& process, std::uint64_t firstFrame, const Device& device,
                         float* out) const {
    const UInt32 frames = device.spec.framesPerCycle;
    const double rate = device.spec.sampleRate;
    std::visit(
        [&](const auto& source) {
            using S = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<S, Tone>) {
                // A rotation a frame in place of a sine a sample. The phase of the cycle's first
                // frame is computed afresh, so rounding builds up over one cycle only (some 1e-13).
                const double omega = 2.0 * std::numbers::pi * source.frequency;
                // The angle of one frame: 480 Hz at a rate of 48000 turns 3.6 degrees a frame and
                // comes round after 100.
                const double stepSin = std::sin(omega / rate), stepCos = std::cos(omega / rate);
                double sine = std::sin(omega * (double(firstFrame) / rate));
                double cosine = std::cos(omega * (double(firstFrame) / rate));
                for (UInt32 i = 0; i < frames; ++i) {
                    const float v = source.amplitude * float(sine);
                    out[i * kChannels] += v;
                    out[i * kChannels + 1] += v;
                    // Held aside because the cosine's update still needs the old sine.
                    const double next = sine * stepCos + cosine * stepSin;
                    cosine = cosine * stepCos - sine * stepSin;
                    sine = next;
                }
            } else if constexpr (std::is_same_v<S, Noise>) {
                for (UInt32 i = 0; i < frames; ++i) {
                    for (UInt32 c = 0; c < kChannels; ++c) {
                        out[i * kChannels + c] +=
                            source.amplitude * noiseSample(source.seed, firstFrame + i, c);
                    }
                }
            } else if constexpr (std::is_same_v<S, Samples>) {
                const auto& samples = source.interleaved;
                // An empty source is silent, and the modulo below would divide by zero.
                if (samples.empty()) return;
                for (std::uint64_t k = 0; k < std::uint64_t(frames) * kChannels; ++k) {
                    // The position runs on across cycles, so the samples loop without a jump: with
                    // 6 samples and firstFrame 512, the cycle starts at 1024 % 6 = 4.
                    out[k] += samples[(firstFrame * kChannels + k) % samples.size()];
                }
            }
        },
        process.spec.source);
}

// A process is heard directly on the default output only. Muting stops just this path; the tap's
// own input is still mixed in render.
bool Machine::playsOnItsOwn(const Process& process, const Device& device) const {
    return defaultOutput_ == device.id && process.spec.runningOutput && !mutedByTap(process.id);
}

bool Machine::runsOn(const IOProc& proc, const Device& device) const {
    // The lookup throws for an unknown aggregate, so a started IO proc must not outlive its
    // aggregate's entry.
    return proc.started && aggregates_.at(proc.device).mainDeviceUID == device.spec.uid;
}

// The test a clock sleeps and wakes by. It reads the tables, so the mutex must be held.
bool Machine::hasSomethingToPlay(AudioObjectID deviceID) const {
    auto device = devices_.find(deviceID);
    if (device == devices_.end()) return false;
    return std::any_of(
               processes_.begin(), processes_.end(),
               [&](const auto& entry) { return playsOnItsOwn(*entry.second, *device->second); }) ||
           std::any_of(ioProcs_.begin(), ioProcs_.end(),
                       [&](const auto& entry) { return runsOn(*entry.second, *device->second); });
}

bool Machine::renderCycle(AudioObjectID deviceID) {
    bool playedSomething = false;
    return render(deviceID, playedSomething);
}

// Runs one cycle in three steps: fill the buffers under the mutex, run the IO blocks without it,
// then publish the result under it again. False means the device is gone.
bool Machine::render(AudioObjectID deviceID, bool& playedSomething) {
    playedSomething = false;
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(deviceID);
        if (it == devices_.end()) return false;
        // Shared ownership keeps the device alive if it is removed once the mutex is released.
        device = it->second;
    }
    // Taken with the mutex free, to keep the order renderMutex first, mutex second.
    std::lock_guard render(device->renderMutex);
    auto& due = device->due;
    const std::size_t samples = std::size_t(device->spec.framesPerCycle) * kChannels;
    // Read under renderMutex, which is also held when the count advances. After 3 cycles of 512
    // frames this is 1536.
    const std::uint64_t firstFrame = device->played.cycles * device->spec.framesPerCycle;
    {
        std::lock_guard lock(mutex_);
        // Checked again, as the device may have been removed during the wait for renderMutex.
        if (device->removed) return false;
        device->mix.assign(samples, 0.0f);
        for (AudioObjectID id : processOrder_) {
            const Process& process = *processes_.at(id);
            if (playsOnItsOwn(process, *device)) {
                mixProcess(process, firstFrame, *device, device->mix.data());
                playedSomething = true;
            }
        }
        for (const auto& [token, proc] : ioProcs_) {
            if (!runsOn(*proc, *device)) continue;
            const LiveAggregate& aggregate = aggregates_.at(proc->device);
            proc->input.assign(samples, 0.0f);
            proc->output.assign(samples, 0.0f);
            for (const auto& [tapID, tap] : taps_) {
                if (std::find(aggregate.tapUIDs.begin(), aggregate.tapUIDs.end(), tap.uid) ==
                    aggregate.tapUIDs.end()) {
                    continue;
                }
                for (AudioObjectID id : tap.description.processes()) {
                    // A tap can name a process that has since been removed; it adds nothing.
                    auto process = processes_.find(id);
                    if (process != processes_.end() && process->second->spec.runningOutput) {
                        mixProcess(*process->second, firstFrame, *device, proc->input.data());
                    }
                }
            }
            const UInt32 bytes = UInt32(samples * sizeof(float));
            // Set after the assigns above, which may move the vectors' storage. For 512 frames
            // bytes is 4096.
            proc->inputBuffer = {kChannels, bytes, proc->input.data()};
            proc->outputBuffer = {kChannels, bytes, proc->output.data()};
            proc->inputList = {1, &proc->inputBuffer};
            proc->outputList = {1, &proc->outputBuffer};
            proc->time = {double(firstFrame), 0};
            // The shared pointer keeps the IO proc and its buffers alive while its block runs
            // without the mutex.
            due.push_back(proc);
            playedSomething = true;
        }
    }
    const auto ioStarted = std::chrono::steady_clock::now();
    // One job per queue and cycle: the blocks that share a queue run together, in their order.
    for (std::size_t first = 0; first < due.size(); ++first) {
        const auto& queue = due[first]->queue;
        const bool seen = std::any_of(due.begin(), due.begin() + std::ptrdiff_t(first),
                                      [&](const auto& proc) { return proc->queue == queue; });
        // With queues A, B, A the first pass runs blocks 0 and 2, the second block 1, and the
        // third is skipped.
        if (seen) continue;
        auto cycle = [&due, &queue, first] {
            for (std::size_t i = first; i < due.size(); ++i) {
                IOProc& proc = *due[i];
                if (proc.queue != queue) continue;
                proc.block(&proc.time, &proc.inputList, &proc.time, &proc.outputList, &proc.time);
            }
        };
        if (queue) {
            // Waiting here lets the job refer to locals and completes the output buffers before
            // they are mixed.
            queue->sync(cycle);
        } else {
            cycle();
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (const auto& proc : due) {
            // Sums are not limited to 1, so the peak can show a mix that is too loud.
            for (std::size_t k = 0; k < samples; ++k) device->mix[k] += proc->output[k];
        }
        device->played.samples = device->mix;
        device->played.peak = 0.0f;
        for (float sample : device->mix) {
            device->played.peak = std::max(device->played.peak, std::fabs(sample));
        }
        // Changed in the same locked section as the samples, so played() returns a matching pair.
        ++device->played.cycles;
        device->played.ioStarted = ioStarted;
    }
    due.clear();  // keeps its capacity, holds no IO proc beyond the cycle
    rendered_.notify_all();
    return true;
}

Played Machine::played(AudioObjectID device) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(device);
    return it == devices_.end() ? Played{} : it->second->played;
}

void Machine::startClock(AudioObjectID deviceID) {
    double period;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(deviceID);
        if (it == devices_.end()) return;
        period = it->second->spec.framesPerCycle / it->second->spec.sampleRate;
    }
    // The mutex was released first: clockSleeps takes clocksMutex_ and then the mutex, and nesting
    // them the other way round here could deadlock.
    std::lock_guard lock(clocksMutex_);
    if (clocks_.contains(deviceID)) return;
    auto clock = std::make_unique<Clock>();
    // Stays valid when the owning pointer moves into the map, and stopClock joins the thread
    // before the Clock is destroyed.
    Clock* raw = clock.get();
    raw->thread = std::thread([this, deviceID, raw, period] {
        concurrency::nameCurrentThread("sim-clock-" + std::to_string(deviceID));
        const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(period));
        auto next = std::chrono::steady_clock::now();
        bool playedSomething = false;
        // It sleeps only after a silent cycle, so that what the device played last is silence.
        while (render(deviceID, playedSomething)) {
            std::unique_lock wait(mutex_);
            if (playedSomething || hasSomethingToPlay(deviceID)) {
                // Steps from the planned time, not from now, so rendering time doesn't add up to
                // drift; a late clock catches up with cycles in quick succession.
                next += step;
                clockWake_.wait_until(wait, next, [raw] { return raw->stop; });
            } else {
                // A removed device wakes it too: its next cycle ends the thread.
                raw->sleeps = true;
                clockWake_.wait(wait, [&] {
                    return raw->stop || !devices_.contains(deviceID) ||
                           hasSomethingToPlay(deviceID);
                });
                raw->sleeps = false;
                // Starts the schedule anew. Otherwise a 5 s sleep at 10 ms a cycle would be
                // followed by some 500 cycles at once.
                next = std::chrono::steady_clock::now();
            }
            if (raw->stop) break;
        }
    });
    clocks_[deviceID] = std::move(clock);
}

void Machine::stopClock(AudioObjectID device) {
    std::unique_ptr<Clock> clock;
    {
        std::lock_guard lock(clocksMutex_);
        auto it = clocks_.find(device);
        if (it == clocks_.end()) return;
        clock = std::move(it->second);
        clocks_.erase(it);
    }
    // Joined after clocksMutex_ is released, so other clocks can be started or stopped meanwhile.
    stopClockThread(*clock);
}

// The flag is set under the mutex so that the thread can't test it, miss the notification and
// sleep on. The mutex is free again before the join, because the thread needs it to finish. Must
// not run on the clock's own thread.
void Machine::stopClockThread(Clock& clock) {
    {
        std::lock_guard lock(mutex_);
        clock.stop = true;
    }
    clockWake_.notify_all();
    clock.thread.join();
}

bool Machine::clockSleeps(AudioObjectID device) {
    std::lock_guard clocks(clocksMutex_);
    auto it = clocks_.find(device);
    if (it == clocks_.end()) return false;
    std::lock_guard lock(mutex_);
    return it->second->sleeps;
}

// Counts from the device's first cycle, not from the call: to wait for 2 more, pass
// played().cycles + 2. An unknown device is waited for until the timeout, which returns false.
bool Machine::waitForCycles(AudioObjectID device, std::uint64_t cycles,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return rendered_.wait_for(lock, timeout, [&] {
        auto it = devices_.find(device);
        return it != devices_.end() && it->second->played.cycles >= cycles;
    });
}

}  // namespace tavrin::simulator
