// The whole application on its real runtime for a while, under load, faults and quits: the model
// with the main actor on a thread of its own, the engine's actor on the pool, the IO queue and the
// simulated machine's device clocks. Up to 50 applications start, stop, exit in the middle of
// their build and come back under new process objects; devices are plugged and unplugged, also
// under a live aggregate, and the default output moves; access is withdrawn and given again; the
// user works the panel, the sliders in bursts; Core Audio calls fail at random; and the
// application quits at random moments, with work in flight, and starts again. After each quit
// every process is heard on the default output at its own level, nothing of ours is alive once
// the faults are cleared and the retries have run, and no task is left running. Before some of
// the quits the work pauses and the model must settle: each playing application in one active
// channel, heard on the channel's device at the channel's gain.
//
// TAVRIN_SOAK_SECONDS sets how long it runs (by default a minute, half that under a sanitizer),
// TAVRIN_SOAK_SEED its random seed. It checks outcomes only, each awaited with a generous
// deadline, so that it holds on a loaded machine, and it prints what it went through.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/MixerMath.h"
#include "model/MixerViewModel.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/TaskState.h"
#include "simulator/Machine.h"
#include "simulator/PermissionStore.h"
#include "support/ModelFixture.h"

#ifndef TAVRIN_SOAK_DEFAULT_SECONDS
#define TAVRIN_SOAK_DEFAULT_SECONDS 60
#endif

namespace tavrin::model {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using simulator::Call;
using SteadyClock = std::chrono::steady_clock;

constexpr int kApplications = 45;
constexpr int kHelpers = 5;       // of the first five applications: 50 processes at most
constexpr auto kDeadline = 120s;  // for any one outcome, on a loaded machine under a sanitizer
constexpr int kMinimumQuits = 3;

long environmentNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

bool isCreate(Call call) {
    return call == Call::CreateProcessTap || call == Call::CreateAggregateDevice ||
           call == Call::CreateIOProcID;
}

bool isPropertyCall(Call call) {
    return call == Call::HasProperty || call == Call::IsPropertySettable ||
           call == Call::GetPropertyDataSize || call == Call::GetPropertyData ||
           call == Call::SetPropertyData;
}

struct Counts {
    std::atomic<long> operations{0};
    std::atomic<long> sliderWrites{0};
    std::atomic<long> faults{0};
    std::atomic<long> quits{0};
    std::atomic<long> restorations{0};       // applications under control as a quit began
    std::atomic<long> restoredByRetries{0};  // of those, still muted when the quit returned
    std::atomic<long> exitsDuringBuild{0};
    std::atomic<long> unplugsUnderAggregate{0};
    std::atomic<long> withdrawals{0};
    std::atomic<long> probes{0};
    std::atomic<long> settledChecks{0};
    std::atomic<long> busyQuits{0};  // with work queued ahead of the teardown
};

// One application's identity; each start is a new process object.
struct Application {
    std::string key;  // a helper shares its application's
    std::string bundleID;
    std::string name;
    float left;  // a constant frame, in multiples of 2^-13, so that any sum of them is exact
    float right;
    pid_t pid = 0;  // 0: not running
    AudioObjectID process = kAudioObjectUnknown;
    bool playing = false;  // runs its audio output
};

// What the settled check reads of a channel.
struct ChannelView {
    std::string key;
    AudioObjectID process;
    float gain;  // what its IO block should apply
    std::optional<std::string> outputUID;
    bool active;
    std::optional<std::string> lastError;
};

struct Output {
    simulator::DeviceSpec spec;
    AudioObjectID id = kAudioObjectUnknown;  // 0: unplugged
};

class SoakTest : public testing::Test {
  protected:
    SoakTest() {
        simulator::PermissionStore::shared().reset();
        previousMain_ = concurrency::setMainExecutor(main_);
        machine_.install();
        machine_.setCallLogging(false);  // a long run would keep every call
        for (const char* uid : {"speakers", "headphones", "display", "usb"}) {
            outputs_.push_back({.spec = {.uid = uid, .name = std::string("Output ") + uid}});
        }
        for (Output& output : outputs_) plug(output);
        for (int i = 0; i < kApplications + kHelpers; ++i) {
            const bool helper = i >= kApplications;
            const int owner = helper ? i - kApplications : i;
            const std::string key = "com.example.app" + std::to_string(owner);
            Application app{.key = key,
                            .bundleID = key + (helper ? ".helper" : ""),
                            .name = "App " + std::to_string(owner) + (helper ? " Helper" : ""),
                            .left = float(i + 1) / 4096.0f,
                            .right = -float(i + 1) / 8192.0f};
            if (i % 3 == 0) start(app);
            apps_.push_back(std::move(app));
        }
        exiter_ = std::thread([this] { runExiter(); });
    }

    ~SoakTest() override {
        {
            std::lock_guard lock(exitMutex_);
            stopExiter_ = true;
        }
        exitWake_.notify_all();
        exiter_.join();
        if (model_) onMain([&] { model_.reset(); });
        // After a failure work may still be under way; it must end before the machine goes.
        eventually([] { return concurrency::unfinishedTaskCount() == 0; });
        for (Output& output : outputs_) {
            if (output.id) machine_.stopClock(output.id);
        }
        concurrency::setMainExecutor(previousMain_);
        simulator::PermissionStore::shared().reset();
    }

    // One launch of the application: it runs under random work for a random while, then quits,
    // and what the quit left behind is checked.
    void runRound() {
        installFaults();
        onMain([&] {
            model_ = MixerViewModel::create(foundation::Bundle(nlohmann::json::object()));
            model_->onAppear();
        });
        runFor(std::chrono::milliseconds(pick(300, 6000)));
        if (chance(0.4)) {
            checkSettled();
            runFor(std::chrono::milliseconds(pick(0, 2000)));
        }
        const std::size_t underControl = quit();
        if (!HasFailure()) checkRestored(underControl);
        onMain([&] { model_.reset(); });
    }

    void printCounts(std::chrono::seconds ran) const {
        std::printf(
            "soak: %lld s, seed %llu: %ld quits (%ld with work in flight), %ld settled checks; "
            "%ld operations (%ld slider writes, %ld unplugs "
            "of a live aggregate's device, %ld exits during a build, %ld withdrawals of access, "
            "%ld "
            "capture probes); "
            "%ld faults injected; %ld restorations after quits (%ld of them by the retries)\n",
            static_cast<long long>(ran.count()), static_cast<unsigned long long>(seed_),
            counts_.quits.load(), counts_.busyQuits.load(), counts_.settledChecks.load(),
            counts_.operations.load(), counts_.sliderWrites.load(),
            counts_.unplugsUnderAggregate.load(), counts_.exitsDuringBuild.load(),
            counts_.withdrawals.load(), counts_.probes.load(), counts_.faults.load(),
            counts_.restorations.load(), counts_.restoredByRetries.load());
    }

    const Counts& counts() const { return counts_; }

  private:
    void onMain(std::function<void()> job) { concurrency::runSync(*main_, std::move(job)); }

    int pick(int low, int high) { return std::uniform_int_distribution(low, high)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T& pickFrom(const std::vector<T>& items) {
        return items[std::size_t(pick(0, int(items.size()) - 1))];
    }

    // Waits until `condition` holds; false once the deadline has passed.
    static bool eventually(const std::function<bool()>& condition) {
        const auto deadline = SteadyClock::now() + kDeadline;
        while (!condition()) {
            if (SteadyClock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    void runFor(std::chrono::milliseconds duration) {
        const auto until = SteadyClock::now() + duration;
        while (SteadyClock::now() < until && !HasFailure()) step();
    }

    // Processes and devices. The applications' table is shared with the exiter thread.

    void start(Application& app) {
        if (nextPid_ == ::getpid()) ++nextPid_;  // the engine leaves its own process out
        app.pid = nextPid_++;
        app.playing = true;
        app.process =
            machine_.addProcess({.pid = app.pid,
                                 .bundleID = app.bundleID,
                                 .executableName = app.name,
                                 .application = simulator::ApplicationRecord{app.name, {}},
                                 .source = simulator::Samples{{app.left, app.right}}});
    }
    void stop(Application& app) {
        machine_.removeProcess(app.pid);
        app.pid = 0;
        app.process = kAudioObjectUnknown;
        app.playing = false;
    }
    void plug(Output& output) {
        output.id = machine_.addDevice(output.spec);
        machine_.startClock(output.id);
    }
    void unplug(Output& output) {
        machine_.removeDevice(output.id);
        machine_.stopClock(output.id);
        output.id = kAudioObjectUnknown;
    }

    // Faults. Every Core Audio call may fail while the rate is above 0: object calls at the rate,
    // property calls at a tenth of it; a fifth of the failed creates report success without an
    // object. Before them a hook that fails nothing hands some channel builds, caught as they
    // create their tap, to the exiter.
    void installFaults() {
        faultRate_ = pickFrom(std::vector<double>{0.0, 0.01, 0.05, 0.2});
        machine_.failWhen(
            [this](const simulator::CallRecord& call) {
                if (call.call != Call::CreateProcessTap) return false;
                if (call.name == "TavrinProbe") ++counts_.probes;
                if (call.name.starts_with("TavrinTap-") && !settling_ && draw(0.05)) {
                    requestExit(pid_t(std::stol(call.name.substr(10))));
                }
                return false;
            },
            noErr);
        machine_.failWhen(
            [this](const simulator::CallRecord& call) {
                return isCreate(call.call) && injects(call, 0.2);
            },
            noErr);
        machine_.failWhen([this](const simulator::CallRecord& call) { return injects(call, 1.0); },
                          kAudioHardwareUnspecifiedError);
    }
    bool injects(const simulator::CallRecord& call, double share) {
        const double rate = faultRate_ * share * (isPropertyCall(call.call) ? 0.1 : 1.0);
        if (rate <= 0.0 || !draw(rate)) return false;
        ++counts_.faults;
        return true;
    }
    // Called by the machine's callers, on any thread.
    bool draw(double p) {
        std::lock_guard lock(faultMutex_);
        return std::bernoulli_distribution(p)(faultRng_);
    }

    // The exiter ends an application whose channel is being built, and sometimes starts it again
    // at once under a new process object.
    void requestExit(pid_t pid) {
        {
            std::lock_guard lock(exitMutex_);
            exitRequests_.push_back(pid);
        }
        exitWake_.notify_one();
    }
    void runExiter() {
        std::mt19937_64 rng(seed_ + 1);
        std::unique_lock lock(exitMutex_);
        for (;;) {
            exitWake_.wait(lock, [&] { return stopExiter_ || !exitRequests_.empty(); });
            if (stopExiter_) return;
            const pid_t pid = exitRequests_.front();
            exitRequests_.erase(exitRequests_.begin());
            exiting_ = true;
            lock.unlock();
            {
                std::lock_guard apps(appsMutex_);
                for (Application& app : apps_) {
                    if (app.pid != pid) continue;
                    stop(app);
                    ++counts_.exitsDuringBuild;
                    if (std::bernoulli_distribution(0.5)(rng)) start(app);
                }
            }
            lock.lock();
            exiting_ = false;
            exitWake_.notify_all();
        }
    }
    void waitForExiter() {
        std::unique_lock lock(exitMutex_);
        exitWake_.wait(lock, [&] { return exitRequests_.empty() && !exiting_; });
    }

    // One random piece of work, then a short pause.
    void step() {
        const int roll = pick(0, 99);
        if (roll < 20) {
            churnApplication();
        } else if (roll < 55) {
            userOperation();
        } else if (roll < 62) {
            plugOrUnplug();
        } else if (roll < 65) {
            std::vector<AudioObjectID> plugged;
            for (const Output& output : outputs_) {
                if (output.id) plugged.push_back(output.id);
            }
            machine_.setDefaultOutputDevice(pickFrom(plugged));
        } else if (roll < 70) {
            permissionStep();
        } else if (roll < 74) {
            faultRate_ = pickFrom(std::vector<double>{0.0, 0.0, 0.01, 0.05, 0.2});
        } else if (roll < 80) {
            const bool show = chance(0.7);
            onMain([&] { show ? model_->onAppear() : model_->onDisappear(); });
        } else {
            return;  // a pause without work
        }
        ++counts_.operations;
        std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 8000)));
    }

    void churnApplication() {
        std::lock_guard lock(appsMutex_);
        Application& app = apps_[std::size_t(pick(0, int(apps_.size()) - 1))];
        if (!app.pid) {
            start(app);
            return;
        }
        switch (pick(0, 2)) {
            case 0:
                stop(app);
                break;
            case 1:  // quits and starts again
                stop(app);
                start(app);
                break;
            default:
                app.playing = chance(0.5);
                machine_.setRunningOutput(app.process, app.playing);
        }
    }

    // A UID of a plugged or unplugged device, or none.
    std::optional<std::string> randomOutputUID() {
        if (chance(0.25)) return std::nullopt;
        return pickFrom(outputs_).spec.uid;
    }

    void userOperation() {
        const int kind = pick(0, 9);
        if (kind < 3) {
            // A slider dragged: writes in a few bursts, each reaching the main actor as one job.
            const std::size_t index = std::size_t(pick(0, 49));
            const int bursts = pick(1, 5);
            for (int burst = 0; burst < bursts; ++burst) {
                const int writes = pick(1, 60);
                onMain([&] {
                    const auto& channels = model_->channels().get();
                    if (channels.empty()) return;
                    const auto channel = channels[index % channels.size()];
                    for (int i = 0; i < writes; ++i) model_->setGain(pick(-20, 250), channel);
                });
                counts_.sliderWrites += writes;
                std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 3000)));
            }
            return;
        }
        onMain([&] {
            const auto channels = model_->channels().get();
            const auto channel = channels.empty() ? nullptr : pickFrom(channels);
            switch (kind) {
                case 3:
                    if (channel) model_->toggleMute(channel);
                    break;
                case 4:
                    if (channel) model_->setOutput(randomOutputUID(), channel);
                    break;
                case 5:
                    if (channel) model_->dismissChannel(channel);
                    break;
                case 6:
                    model_->setMaster(chance(0.9) ? pick(0, 100) / 100.0 : pick(-50, 150) / 100.0);
                    break;
                case 7:
                    model_->resetAllVolumes();
                    break;
                case 8:
                    model_->everythingToSystemOutput();
                    break;
                default:
                    if (!model_->permissionGranted().get()) model_->requestPermission();
            }
        });
    }

    void plugOrUnplug() {
        std::vector<Output*> plugged;
        std::vector<Output*> unplugged;
        for (std::size_t i = 1; i < outputs_.size(); ++i) {  // the speakers stay
            (outputs_[i].id ? plugged : unplugged).push_back(&outputs_[i]);
        }
        if (!unplugged.empty() && (plugged.empty() || chance(0.5))) {
            plug(*pickFrom(unplugged));
            return;
        }
        // Mostly a device under one of our aggregates.
        const simulator::LiveObjects live = machine_.liveObjects();
        auto underAggregate = [&](const Output* output) {
            return std::any_of(
                live.aggregates.begin(), live.aggregates.end(),
                [&](const auto& aggregate) { return aggregate.mainDeviceUID == output->spec.uid; });
        };
        Output* target = pickFrom(plugged);
        if (chance(0.8)) {
            const auto found = std::find_if(plugged.begin(), plugged.end(), underAggregate);
            if (found != plugged.end()) target = *found;
        }
        if (underAggregate(target)) ++counts_.unplugsUnderAggregate;
        unplug(*target);
    }

    void permissionStep() {
        auto& permission = simulator::PermissionStore::shared();
        switch (pick(0, 2)) {
            case 0:
                permission.setPreflight(pick(1, 2));  // withdrawn in the system settings
                ++counts_.withdrawals;
                break;
            case 1:
                permission.setPreflight(0);
                break;
            default:  // the permission card: the capture probe decides
                onMain([&] {
                    if (!model_->permissionGranted().get()) model_->requestPermission();
                });
        }
    }

    // Quits with work in flight: a start-up with its reconciliation, reroutes and a permission
    // request may be queued on the main actor ahead of the teardown, and the random work goes on
    // while the teardown runs. Returns how many applications were under control as it began.
    std::size_t quit() {
        auto quitted = std::make_shared<std::atomic<bool>>(false);
        const bool busy = chance(0.7);
        const bool sameJob = chance(0.5);
        auto beginQuit = [&] {
            concurrency::Task::start(concurrency::mainExecutor(),
                                     [model = model_, quitted]() -> Async<void> {
                                         co_await model->teardownForQuit();
                                         *quitted = true;
                                     });
        };
        std::size_t underControl = 0;
        onMain([&] {
            if (busy) {
                model_->onAppear();
                for (const auto& channel : model_->channels().get()) {
                    if (chance(0.3)) model_->setOutput(randomOutputUID(), channel);
                }
                if (chance(0.3)) model_->everythingToSystemOutput();
                if (!model_->permissionGranted().get() && chance(0.5)) model_->requestPermission();
            }
            {
                std::lock_guard lock(appsMutex_);
                for (const Application& app : apps_) {
                    if (app.pid && machine_.isMutedByTap(app.process)) ++underControl;
                }
            }
            if (sameJob) beginQuit();
        });
        if (!sameJob) {
            std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 20000)));
            onMain(beginQuit);
        }
        const auto deadline = SteadyClock::now() + kDeadline;
        while (!*quitted) {
            if (SteadyClock::now() > deadline) {
                ADD_FAILURE() << "teardownForQuit() has not returned after " << kDeadline.count()
                              << " s";
                return underControl;
            }
            step();
        }
        ++counts_.quits;
        if (busy) ++counts_.busyQuits;
        counts_.restorations += long(underControl);
        return underControl;
    }

    // With nothing else going on, no fault and access given, the model settles: every playing
    // application has one active channel that plays it on its device at the channel's gain, or,
    // while the channel's device is unplugged, an inactive one that shows why, with the
    // application heard on the default output.
    void checkSettled() {
        settling_ = true;
        faultRate_ = 0.0;
        waitForExiter();
        simulator::PermissionStore::shared().setPreflight(0);
        onMain([&] { model_->onAppear(); });
        std::string mismatch;
        if (!eventually([&] { return (mismatch = settledMismatch()).empty(); })) {
            ADD_FAILURE() << "the model has not settled: " << mismatch;
        }
        ++counts_.settledChecks;
        settling_ = false;
    }

    // What keeps the model from being settled; empty when it is.
    std::string settledMismatch() {
        bool granted = false;
        std::vector<ChannelView> channels;
        onMain([&] {
            granted = model_->permissionGranted().get();
            for (const auto& channel : model_->channels().get()) {
                channels.push_back({channel->stableKey(), channel->objectID(),
                                    channel->muted().get()
                                        ? 0.0f
                                        : MixerMath::percentToGain(channel->gainPercent().get()),
                                    channel->outputUID().get(), channel->active().get(),
                                    channel->lastError().get()});
            }
        });
        if (!granted) return "access is not granted";

        std::vector<std::string> plugged;
        std::string defaultUID;
        for (const Output& output : outputs_) {
            if (!output.id) continue;
            plugged.push_back(output.spec.uid);
            if (output.id == machine_.defaultOutputDevice()) defaultUID = output.spec.uid;
        }
        auto isPlugged = [&](const std::string& uid) {
            return std::find(plugged.begin(), plugged.end(), uid) != plugged.end();
        };
        std::map<std::string, double> left;  // by device UID
        std::map<std::string, double> right;
        std::string uncontrolled;  // the names of the playing applications heard unchanged

        std::lock_guard lock(appsMutex_);
        for (const ChannelView& channel : channels) {
            const std::string name = "the channel of " + channel.key;
            if (std::count_if(channels.begin(), channels.end(),
                              [&](const auto& other) { return other.key == channel.key; }) > 1) {
                return "two channels for " + channel.key;
            }
            const auto app = std::find_if(apps_.begin(), apps_.end(), [&](const auto& app) {
                return app.playing && app.process == channel.process;
            });
            const bool keyPlays = std::any_of(apps_.begin(), apps_.end(), [&](const auto& app) {
                return app.playing && app.key == channel.key;
            });
            if (!keyPlays) {
                if (channel.active) return name + " is active without a playing process";
                continue;
            }
            if (app == apps_.end()) return name + " is not on a playing process of its own";
            if (channel.outputUID && !isPlugged(*channel.outputUID)) {
                if (channel.active || !channel.lastError) {
                    return name + " on unplugged " + *channel.outputUID + " does not show why";
                }
                continue;
            }
            if (!channel.active || channel.lastError) return name + " is not active";
            const std::string device = channel.outputUID.value_or(defaultUID);
            left[device] += double(channel.gain) * double(app->left);
            right[device] += double(channel.gain) * double(app->right);
        }
        for (const Application& app : apps_) {
            if (!app.playing) continue;
            const bool controlled = std::any_of(channels.begin(), channels.end(), [&](auto& c) {
                return c.active && c.process == app.process;
            });
            if (machine_.isMutedByTap(app.process) != controlled) {
                return app.name + (controlled ? " is not muted" : " is muted by nobody's tap");
            }
            if (std::none_of(channels.begin(), channels.end(),
                             [&](const auto& c) { return c.key == app.key; })) {
                return app.name + " has no channel";
            }
            if (!controlled) {
                left[defaultUID] += app.left;
                right[defaultUID] += app.right;
                uncontrolled += " " + app.name;
            }
        }
        for (const Output& output : outputs_) {
            if (!output.id) continue;
            // A device with nothing to play sleeps after a silent cycle: what it played last is
            // what it plays.
            const std::uint64_t cycles = machine_.played(output.id).cycles;
            const auto deadline = SteadyClock::now() + kDeadline;
            while (!machine_.clockSleeps(output.id) &&
                   !machine_.waitForCycles(output.id, cycles + 2, 10ms)) {
                if (SteadyClock::now() > deadline) return "no cycles";
            }
            const simulator::Played played = machine_.played(output.id);
            const double heardLeft = played.samples.at(0);
            const double heardRight = played.samples.at(1);
            const double wantLeft = left[output.spec.uid];
            const double wantRight = right[output.spec.uid];
            if (std::abs(heardLeft - wantLeft) > 1e-5 || std::abs(heardRight - wantRight) > 1e-5) {
                std::string text = output.spec.uid + " plays " + std::to_string(heardLeft) + ", " +
                                   std::to_string(heardRight) + " instead of " +
                                   std::to_string(wantLeft) + ", " + std::to_string(wantRight) +
                                   "; aggregates on it:";
                for (const auto& aggregate : machine_.liveObjects().aggregates) {
                    if (aggregate.mainDeviceUID == output.spec.uid) text += " " + aggregate.name;
                }
                // With every frame a distinct multiple of 2^-13, the difference names who is
                // heard wrongly among these.
                text += "; channels meant for it:";
                for (const ChannelView& channel : channels) {
                    if (!channel.active ||
                        channel.outputUID.value_or(defaultUID) != output.spec.uid)
                        continue;
                    text += " " + channel.key + " (process " + std::to_string(channel.process) +
                            ") at " + std::to_string(channel.gain);
                }
                if (output.spec.uid == defaultUID) text += "; heard unchanged:" + uncontrolled;
                return text;
            }
        }
        return {};
    }

    void checkRestored(std::size_t underControl) {
        faultRate_ = 0.0;
        machine_.clearFailures();
        waitForExiter();
        std::lock_guard lock(appsMutex_);
        long stillMuted = 0;
        for (const Application& app : apps_) {
            if (app.pid && machine_.isMutedByTap(app.process)) ++stillMuted;
        }
        counts_.restoredByRetries += std::min(stillMuted, long(underControl));

        // Nothing of ours left once the retries have run.
        const bool cleared = eventually([&] {
            const simulator::LiveObjects live = machine_.liveObjects();
            return live.taps.empty() && live.aggregates.empty() && live.ioProcs.empty();
        });
        if (!cleared) {
            const simulator::LiveObjects live = machine_.liveObjects();
            std::string left;
            for (const auto& tap : live.taps) left += " tap \"" + tap.description.name() + "\"";
            for (const auto& aggregate : live.aggregates)
                left += " aggregate \"" + aggregate.name + "\"";
            left += " and " + std::to_string(live.ioProcs.size()) + " IO procs";
            ADD_FAILURE() << "alive after the quit and the retries:" << left;
            return;
        }

        // Every process heard on the default output, at its own level.
        float left = 0.0f;
        float right = 0.0f;
        for (Application& app : apps_) {
            if (!app.pid) continue;
            app.playing = true;
            machine_.setRunningOutput(app.process, true);
            left += app.left;
            right += app.right;
        }
        const AudioObjectID output = machine_.defaultOutputDevice();
        ASSERT_NE(output, kAudioObjectUnknown);
        const std::uint64_t cycles = machine_.played(output).cycles;
        ASSERT_TRUE(machine_.waitForCycles(output, cycles + 2, kDeadline));
        const simulator::Played played = machine_.played(output);
        EXPECT_EQ(played.samples.at(0), left);
        EXPECT_EQ(played.samples.at(1), right);

        EXPECT_TRUE(eventually([] { return concurrency::unfinishedTaskCount() == 0; }))
            << concurrency::unfinishedTaskCount() << " tasks still running";
        // Once nothing runs, no string reference is held.
        EXPECT_EQ(machine_.liveObjects().cfStrings, 0);
    }

    TemporaryDefaults defaults_;
    const std::uint64_t seed_ =
        std::uint64_t(environmentNumber("TAVRIN_SOAK_SEED", long(std::random_device{}())));
    std::mt19937_64 rng_{seed_};
    std::shared_ptr<concurrency::Executor> main_ = concurrency::makeDedicatedExecutor();
    std::shared_ptr<concurrency::Executor> previousMain_;
    simulator::Machine machine_;
    std::vector<Output> outputs_;  // the first, the speakers, is never unplugged
    std::shared_ptr<MixerViewModel> model_;
    Counts counts_;

    std::atomic<double> faultRate_{0.0};
    std::atomic<bool> settling_{false};  // no exits during a build meanwhile
    std::mutex faultMutex_;
    std::mt19937_64 faultRng_{seed_ + 2};

    std::mutex appsMutex_;
    std::vector<Application> apps_;
    pid_t nextPid_ = 1000;

    std::mutex exitMutex_;
    std::condition_variable exitWake_;
    std::vector<pid_t> exitRequests_;
    bool exiting_ = false;
    bool stopExiter_ = false;
    std::thread exiter_;
};

TEST_F(SoakTest, EveryQuitRestoresEveryApplicationWhateverHappenedBefore) {
    const std::chrono::seconds duration(
        environmentNumber("TAVRIN_SOAK_SECONDS", TAVRIN_SOAK_DEFAULT_SECONDS));
    const auto began = SteadyClock::now();
    while (!HasFailure() &&
           (SteadyClock::now() - began < duration || counts().quits < kMinimumQuits)) {
        runRound();
    }
    printCounts(std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - began));
}

}  // namespace
}  // namespace tavrin::model
