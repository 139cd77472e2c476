/*
 * Keeps the panel's channel list in step with the engine and turns the user's changes into engine
 * calls. When the panel appears, bootstrap() settles the permission and starts a polling loop that
 * feeds the meters, the master volume and reconcile(), which creates, rebuilds, ages and sorts the
 * channels. The tasks share the main executor and interleave at each co_await, so reconcile() and
 * startTap() check again afterwards whether a channel is still listed. Once the quit flag is set
 * no new session is started, and teardownForQuit() empties the engine.
 */
#include "model/MixerViewModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "engine/HardwareController.h"
#include "engine/MixerMath.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Sleep.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "updates/FeedUpdateController.h"

namespace tavrin::model {

using concurrency::Async;
using concurrency::mainExecutor;
using concurrency::Task;

namespace {

constexpr auto kTickSleep = std::chrono::milliseconds(120);
// Periods count polling ticks: the master volume is read on ticks 0, 5 and 10, at least 600 ms
// apart, and reconciliation runs on ticks 0, 10 and 20, at least 1.2 s apart.
constexpr std::int64_t kMasterPeriod = 5;
constexpr std::int64_t kReconcilePeriod = 10;
// With 0.50 shown, a reading of 0.51 is ignored and one of 0.53 is taken over.
constexpr double kMasterDeadBand = 0.02;
// Twelve silent polls in a row span at least eleven sleeps, 1.32 s, before a rebuild is tried.
constexpr int kSilentPollLimit = 12;
constexpr int kIdleThreshold = 2;
constexpr auto kMonitorPeriod = std::chrono::seconds(5);

// Unknown is left out: a library that cannot be reached says nothing about the grant, so it must
// not tear down running sessions.
bool isWithdrawal(AudioCaptureStatus status) {
    return status == AudioCaptureStatus::denied || status == AudioCaptureStatus::undetermined;
}

// 3 and 0 give "3 playing"; with 0 and 2 the line still begins with "0 playing", followed by the
// idle count.
std::string statusLine(std::size_t playing, std::size_t idle) {
    if (playing + idle == 0) return "No apps have played audio yet.";
    std::string text = std::to_string(playing) + " playing";
    if (idle > 0) text += " \u00b7 " + std::to_string(idle) + " idle";
    return text;
}

}  // namespace

std::shared_ptr<MixerViewModel> MixerViewModel::create() {
    return create(foundation::Bundle::main());
}

// Tasks use shared_from_this() and weak_from_this(), which work only while a shared_ptr owns the
// model.
std::shared_ptr<MixerViewModel> MixerViewModel::create(const foundation::Bundle& bundle) {
    return std::make_shared<MixerViewModel>(Passkey{}, bundle);
}

MixerViewModel::MixerViewModel(Passkey, const foundation::Bundle& bundle)
    : updates_(std::make_unique<FeedUpdateController>(bundle)),
      hardware_(HardwareController::create()),
      firstRunKey_(TAVRIN_BUNDLE_IDENTIFIER ".didOnboard") {
    updateMessage_.set(updates_->unavailableReason().value_or("Check for updates"));
    updatesAvailable_.set(updates_->isAvailable());
    isFirstRun_.set(!foundation::UserDefaults::standard().boolean(firstRunKey_));
}

MixerViewModel::~MixerViewModel() = default;

// Panel lifecycle and polling.

void MixerViewModel::onAppear() {
    // Set before the task starts, because bootstrap() reads it at its end to decide whether
    // polling may begin.
    isPanelShown_.set(true);
    ensurePermissionMonitor();
    Task::start(mainExecutor(),
                [self = shared_from_this()]() -> Async<void> { co_await self->bootstrap(); });
}

void MixerViewModel::onDisappear() {
    isPanelShown_.set(false);
    // Only the meter loop stops with the panel. The permission monitor goes on, since sessions
    // keep capturing while the panel is hidden.
    if (pollTask_.get()) pollTask_.get().cancel();
    pollTask_.set(Task());
}

void MixerViewModel::ensurePermissionMonitor() {
    // The monitor's task stays in its field, so opening the panel again does not start a second
    // one.
    if (permissionMonitorTask_.get() || isQuitting_.get()) return;
    permissionMonitorTask_.set(
        Task::start(mainExecutor(), [weak = weak_from_this()]() -> Async<void> {
            for (;;) {
                if (concurrency::isCancelled()) co_return;
                const std::shared_ptr<MixerViewModel> self = weak.lock();
                if (!self) co_return;
                const AudioCaptureStatus status = AudioPermission::status();
                // A held grant is lost only through a withdrawal. Without a grant every check may
                // bring one, for instance after the user allowed it in the system settings; the
                // next reconcile() then builds the sessions.
                if (self->permissionGranted_.get()) {
                    if (isWithdrawal(status)) {
                        // The grant is dropped before the teardown is awaited, so a reconciliation
                        // that reaches its permission check meanwhile starts no tap.
                        self->setPermission(status);
                        co_await self->handlePermissionRevocation();
                    }
                } else {
                    self->setPermission(status);
                    if (self->permissionGranted_.get()) self->markOnboarded();
                }
                co_await concurrency::sleepFor(kMonitorPeriod);
            }
        }));
}

Async<void> MixerViewModel::bootstrap() {
    const AudioCaptureStatus status = AudioPermission::status();
    if (permissionGranted_.get() && isWithdrawal(status)) {
        // Withdrawn while the panel was hidden: the sessions must not go on capturing.
        setPermission(status);
        co_await handlePermissionRevocation();
    } else if (!(permissionGranted_.get() && status == AudioCaptureStatus::unknown)) {
        // An unreachable library keeps a grant, also one the capture probe gave.
        setPermission(status);
    }
    if (permissionGranted_.get()) markOnboarded();

    outputDevices_.set(co_await hardware_->outputDevices());
    // Needs the permission settled above, because it starts taps only with a grant.
    co_await reconcile();
    co_await refreshMaster();
    // Hidden meanwhile: onDisappear() found no loop to stop, so none may start now.
    if (isPanelShown_.get()) startPolling();
}

Async<void> MixerViewModel::refreshMaster() {
    const std::optional<float> reading = co_await hardware_->masterVolume();
    // No reading marks the master volume as unsupported and leaves the last shown value in place.
    if (!reading) {
        masterSupported_.set(false);
        co_return;
    }
    masterSupported_.set(true);
    const double volume = *reading;
    const double shown = masterVolume_.get();
    // A shown value that is not a number is never within the band of a reading.
    if (std::abs(volume - shown) > kMasterDeadBand || (std::isnan(shown) && !std::isnan(volume))) {
        masterVolume_.set(volume);
    }
}

void MixerViewModel::startPolling() {
    if (isQuitting_.get()) return;
    // Cancelling the previous loop first keeps two loops from polling side by side and counting
    // silence twice as fast.
    if (pollTask_.get()) pollTask_.get().cancel();
    pollTask_.set(Task::start(mainExecutor(), [weak = weak_from_this()]() -> Async<void> {
        if (concurrency::isCancelled()) co_return;
        // Tick 0 meets both periods, so a new loop reads the meters, the master volume and the
        // applications in its first round.
        for (std::int64_t tick = 0;; ++tick) {
            {
                const std::shared_ptr<MixerViewModel> self = weak.lock();
                if (!self) co_return;
                co_await self->pollMeters();
                if (tick % kMasterPeriod == 0) co_await self->refreshMaster();
                if (tick % kReconcilePeriod == 0) co_await self->reconcile();
                // The sleep follows the awaited work, so rounds of one loop never overlap; slow
                // engine calls stretch the interval instead.
                co_await concurrency::sleepFor(kTickSleep);
            }
            if (concurrency::isCancelled()) co_return;
        }
    }));
}

Async<void> MixerViewModel::pollMeters() {
    const std::unordered_map<std::uint32_t, float> peaks = co_await hardware_->peaks();
    // A copy, because the rebuild below awaits and a dismissal meanwhile would change the list
    // under the iteration.
    const ChannelList channels = channels_.get();
    for (const std::shared_ptr<ChannelState>& channel : channels) {
        if (!channel->active().get()) continue;
        const std::uint32_t id = channel->objectID();
        const auto found = peaks.find(id);
        // A session the engine reports no peak for counts as silent.
        const float peak = found == peaks.end() ? 0.0f : found->second;
        // A peak of 0.1 is -20 dB; with the default floor of -60 dB it shows as 40/60, about 0.67.
        channel->setLevel(MixerMath::meterLevel(peak));
        // Silence counts only for a process the last reconciliation found audible. The condition
        // is negated so that a NaN peak resets the streak as well.
        if (!(peak <= 0.0f && audibleIDs_.get().contains(id))) {
            channel->setZeroStreak(0);
            continue;
        }
        channel->setZeroStreak(channel->zeroStreak().get() + 1);
        if (channel->zeroStreak().get() < kSilentPollLimit) continue;
        // Reset before the rebuild, so that the new session gets a full run of polls before the
        // next attempt.
        channel->setZeroStreak(0);
        if (isQuitting_.get()) continue;
        co_await awaitRebuild(*channel, id, hardware_->rebuild(id));
    }
}

// Reconciliation.

bool MixerViewModel::isListed(const ChannelState& channel) const {
    // Compares addresses, not keys: a dismissed channel stays unlisted even when a new one with
    // the same key has taken its place.
    const ChannelList& channels = channels_.get();
    return std::any_of(channels.begin(), channels.end(),
                       [&](const auto& listed) { return listed.get() == &channel; });
}

std::shared_ptr<ChannelState> MixerViewModel::listedChannel(const std::string& key) const {
    const ChannelList& channels = channels_.get();
    const auto found = std::find_if(channels.begin(), channels.end(),
                                    [&](const auto& listed) { return listed->stableKey() == key; });
    return found == channels.end() ? nullptr : *found;
}

// One pass reads the engine, pairs audible applications with channels by stable key, builds
// missing sessions, ages absent applications, then sorts the list and writes the status line.
// Passes can interleave, since bootstrap(), the polling loop and applyPermission() each run one.
Async<void> MixerViewModel::reconcile() {
    // Channels on the system output move with it; one whose move failed is rebuilt below.
    if (!isQuitting_.get()) co_await hardware_->followDefaultOutput();
    const std::vector<AudioApp> audible = co_await hardware_->audibleApps();
    const std::vector<std::uint32_t> controlled = co_await hardware_->controlledAppIDs();

    std::unordered_set<std::uint32_t> ids;
    ids.reserve(audible.size());
    for (const AudioApp& app : audible) ids.insert(app.objectID());
    audibleIDs_.set(std::move(ids));

    // The first process of each stable key, visited in the engine's order.
    std::vector<const AudioApp*> applications;
    // These views need `audible` to stay untouched until the end of the pass, because the ageing
    // loop still looks keys up here.
    std::unordered_set<std::string_view> keys;
    keys.reserve(audible.size());
    for (const AudioApp& app : audible) {
        // When objects 41 and 42 share a key and 41 comes first, the second insert fails and the
        // channel stands for 41.
        if (keys.insert(app.stableKey()).second) applications.push_back(&app);
    }

    // The shared pointers keep a channel alive across the awaits below, even if it is dismissed
    // meanwhile.
    std::unordered_map<std::string, std::shared_ptr<ChannelState>> channelMap;
    {
        const ChannelList& channels = channels_.get();
        channelMap.reserve(channels.size());
        const std::unordered_set<std::uint32_t> sessions(controlled.begin(), controlled.end());
        for (const std::shared_ptr<ChannelState>& channel : channels) {
            channelMap.emplace(channel->app().get().stableKey(), channel);
            // Shown active, yet the engine holds no session for it (torn down behind the
            // model's back): rebuilt below if audible, else shown inactive.
            if (channel->active().get() && !sessions.contains(channel->objectID())) {
                channel->setActive(false);
            }
        }
    }

    // After an await, a channel may have been dismissed: one no longer listed is left alone.
    bool awaited = false;
    for (const AudioApp* app : applications) {
        const std::string& key = app->stableKey();
        std::shared_ptr<ChannelState> channel;
        if (const auto found = channelMap.find(key); found != channelMap.end()) {
            channel = found->second;
            if (awaited && !isListed(*channel)) continue;
        } else if (awaited) {
            // Another pass may have created it meanwhile.
            channel = listedChannel(key);
        }
        if (channel) {
            if (channel->objectID() != app->objectID()) {
                // Read before setApp(), which changes what objectID() returns; the session to
                // remove is still filed under the old id.
                const std::uint32_t oldID = channel->objectID();
                channel->setApp(*app);
                if (channel->active().get()) {
                    // The old session controls a process the channel no longer stands for, and
                    // the new process is not captured: rebuild under the new object.
                    co_await hardware_->removeChannel(oldID);
                    awaited = true;
                    if (!isListed(*channel)) continue;
                    channel->setActive(false);
                }
            }
            channel->setIdleTicks(0);
            channel->setIsPlaying(true);
            // An inactive channel is built here whatever made it so: a return from idle, a lost
            // session, a new process object, a failed build or a fresh grant.
            if (permissionGranted_.get() && !channel->active().get()) {
                co_await startTap(channel);
                awaited = true;
            }
        } else {
            // Gain and mute may be overridden by remembered settings below. The output is not
            // among those, so a new channel starts on the system output.
            channel = std::make_shared<ChannelState>(*app, 100, false, std::nullopt);
            const RememberedSettings& remembered = rememberedSettings_.get();
            if (const auto setting = remembered.find(key); setting != remembered.end()) {
                channel->setGainPercent(setting->second.gain);
                channel->setMuted(setting->second.muted);
            }
            channel->setIsPlaying(true);
            // Listed before the tap is started, because startTap() discards the session of a
            // channel it does not find in the list.
            channels_.modify([&](ChannelList& channels) { channels.push_back(channel); });
            if (permissionGranted_.get()) {
                co_await startTap(channel);
                awaited = true;
            }
        }
    }

    // Again a copy, since removing a session awaits and the list may change meanwhile.
    const ChannelList ageing = channels_.get();
    for (const std::shared_ptr<ChannelState>& channel : ageing) {
        const std::string& key = channel->app().get().stableKey();
        // Passes over applications heard in this pass and channels already idle, so an idle
        // channel is processed once and then stays listed until dismissed.
        if (keys.contains(key) || !channel->isPlaying().get()) continue;
        if (awaited && !isListed(*channel)) continue;
        // The first missed pass raises the count from 0 to 1 and changes nothing else; the second
        // reaches 2 and makes the channel idle. Being heard in between sets the count back to 0.
        channel->setIdleTicks(channel->idleTicks().get() + 1);
        if (channel->idleTicks().get() < kIdleThreshold) continue;
        remember(key, channel->gainPercent().get(), channel->muted().get());
        // Marked idle before the removal is awaited: a build that finishes meanwhile sees the flag
        // in startTap() and removes its own session.
        channel->setIsPlaying(false);
        channel->setLevel(0.0f);
        if (channel->active().get()) {
            co_await hardware_->removeChannel(channel->objectID());
            awaited = true;
            if (isListed(*channel)) channel->setActive(false);
        }
    }

    std::size_t playing = 0;
    channels_.modify([&](ChannelList& channels) {
        // Playing channels come first, then names in order. The sort is stable, so rows with equal
        // names do not swap places from pass to pass.
        std::stable_sort(channels.begin(), channels.end(), [](const auto& a, const auto& b) {
            const bool aPlays = a->isPlaying().get();
            if (aPlays != b->isPlaying().get()) return aPlays;
            return foundation::localizedCaseInsensitiveCompare(a->app().get().name(),
                                                               b->app().get().name()) < 0;
        });
        playing = static_cast<std::size_t>(std::count_if(
            channels.begin(), channels.end(), [](const auto& c) { return c->isPlaying().get(); }));
    });
    status_.set(statusLine(playing, channels_.get().size() - playing));
}

// Builds the engine session for a channel and marks it active only if the channel still wants that
// session afterwards. The pointer is taken by value so that the channel outlives the await.
Async<void> MixerViewModel::startTap(std::shared_ptr<ChannelState> channel) {
    if (isQuitting_.get()) co_return;
    // These values are a snapshot of what is sent to the engine; after the await they are compared
    // with the channel to find what changed meanwhile.
    const AudioApp app = channel->app().get();
    // 150 percent becomes 1.5, while 250 percent is clamped to 2.0.
    const float gain = MixerMath::percentToGain(channel->gainPercent().get());
    const bool muted = channel->muted().get();
    const std::optional<std::string> outputUID = channel->outputUID().get();

    std::optional<std::string> error;
    try {
        co_await hardware_->addChannel(app, gain, muted, outputUID);
    } catch (const HardwareError& thrown) {
        error = thrown.description();
    }
    if (!error && (!isListed(*channel) || channel->objectID() != app.objectID())) {
        // Dismissed, or moved to another process, while it was built: nobody would remove it.
        co_await removeUnlistedSession(app.objectID());
        co_return;
    }
    if (!error && !channel->isPlaying().get()) {
        // Gone idle while it was built: no pass removes an idle channel's session.
        co_await hardware_->removeChannel(app.objectID());
        co_return;
    }
    // An unlisted channel gets this far only with a failed build, and there is no row left to show
    // the error in.
    if (!isListed(*channel)) co_return;
    if (error) {
        // Left inactive, so the next pass that finds the application audible tries again while the
        // grant holds.
        channel->setActive(false);
        channel->setLastError(std::move(error));
        co_return;
    }
    // There is no await between this and the comparisons below: earlier changes are caught by
    // them, and later ones see an active channel and are sent by their own operation.
    channel->setActive(true);
    channel->setLastError(std::nullopt);
    channel->setZeroStreak(0);
    // Changed while it was built, when the operations sent nothing because the channel was not
    // active yet: the engine must hold what the row shows.
    if (MixerMath::percentToGain(channel->gainPercent().get()) != gain) sendGain(channel);
    if (channel->muted().get() != muted) sendMuted(channel);
    if (channel->outputUID().get() != outputUID) sendOutput(channel);
}

Async<void> MixerViewModel::removeUnlistedSession(std::uint32_t id) {
    // A channel listed for the same process was made after the dismissal; its build, queued
    // before this removal, has replaced the session or will, and the removal would take it.
    const ChannelList& channels = channels_.get();
    if (std::any_of(channels.begin(), channels.end(),
                    [&](const auto& listed) { return listed->objectID() == id; })) {
        co_return;
    }
    co_await hardware_->removeChannel(id);
}

// Awaits a rebuild or reroute and returns the text of a HardwareError, or nothing on success. The
// id is compared after a failure because the channel may have moved to another process meanwhile,
// whose session this error does not concern.
Async<std::optional<std::string>> MixerViewModel::awaitRebuild(ChannelState& channel,
                                                               std::uint32_t id,
                                                               Async<void> rebuild) {
    std::optional<std::string> error;
    try {
        co_await std::move(rebuild);
    } catch (const HardwareError& thrown) {
        error = thrown.description();
    }
    // A failed rebuild leaves no working session: the next reconciliation builds one.
    if (error && channel.objectID() == id) channel.setActive(false);
    co_return error;
}

// Permission.

void MixerViewModel::requestPermission() {
    markOnboarded();
    isRequestingPermission_.set(true);
    // The answer may arrive on another thread, so the callback only starts a main-executor task
    // and leaves the model's state to that. A refusal reads the status again rather than assuming
    // denied.
    const bool taken = AudioPermission::request([weak = weak_from_this()](bool granted) {
        Task::start(mainExecutor(), [weak, granted]() -> Async<void> {
            const std::shared_ptr<MixerViewModel> self = weak.lock();
            if (!self) co_return;
            co_await self->applyPermission(granted ? AudioCaptureStatus::authorized
                                                   : AudioPermission::status());
        });
    });
    // The callback completes a request the library took. Otherwise a capture probe decides, and
    // isRequestingPermission_ stays set until applyPermission() clears it.
    if (taken) return;
    Task probe = Task::start(mainExecutor(), [self = shared_from_this()]() -> Async<void> {
        std::optional<bool> heard;
        // Once quit has begun, nothing would tear the probe's objects down.
        if (!self->isQuitting_.get()) heard = co_await self->hardware_->probeCapture();
        // An empty result compares unequal to true, so it falls back to the library's status just
        // as false does.
        co_await self->applyPermission(heard == true ? AudioCaptureStatus::authorized
                                                     : AudioPermission::status());
    });
    // Probes are kept so that teardownForQuit() can cancel and await them; finished ones are
    // dropped here to stop the list from growing.
    probeTasks_.modify([&](std::vector<Task>& probes) {
        std::erase_if(probes, [](const Task& finished) { return finished.isFinished(); });
        probes.push_back(std::move(probe));
    });
}

void MixerViewModel::setPermission(AudioCaptureStatus status) {
    permission_.set(status);
    // Unknown clears the grant too, which is why bootstrap() and the monitor keep it from getting
    // here while a grant is held.
    permissionGranted_.set(status == AudioCaptureStatus::authorized);
}

Async<void> MixerViewModel::applyPermission(AudioCaptureStatus status) {
    setPermission(status);
    isRequestingPermission_.set(false);
    if (!permissionGranted_.get()) co_return;
    markOnboarded();
    co_await reconcile();
}

void MixerViewModel::markOnboarded() {
    foundation::UserDefaults::standard().setBoolean(true, firstRunKey_);
    isFirstRun_.set(false);
}

Async<void> MixerViewModel::handlePermissionRevocation() {
    const std::vector<HardwareTeardownResult> results = co_await hardware_->teardownAll();
    audibleIDs_.set({});
    // Nothing in this loop awaits, so the list can be walked in place without a copy.
    for (const std::shared_ptr<ChannelState>& channel : channels_.get()) {
        channel->setActive(false);
        channel->setLevel(0.0f);
    }
    // The first session that was not restored supplies the text; its failures "a" and "b" are
    // joined as "a; b".
    const auto failed = std::find_if(results.begin(), results.end(),
                                     [](const HardwareTeardownResult& r) { return !r.restored(); });
    if (failed == results.end()) {
        status_.set("Audio access was revoked. Audio was restored to its normal output.");
        co_return;
    }
    std::string text = "Audio access was revoked. Audio restoration is retrying: ";
    for (std::size_t i = 0; i < failed->failures.size(); ++i) {
        if (i > 0) text += "; ";
        text += failed->failures[i];
    }
    status_.set(std::move(text));
}

// Channel and master operations.

void MixerViewModel::remember(const std::string& key, int gain, bool muted) {
    rememberedSettings_.modify([&](RememberedSettings& settings) {
        settings[key] = RememberedSetting{gain, muted};
    });
}

// The row and the remembered settings change even without a session. A session built later starts
// from the row's value, and startTap() sends again what changed during its build.
void MixerViewModel::setGain(int percent, const std::shared_ptr<ChannelState>& channel) {
    channel->setGainPercent(percent);
    remember(channel->app().get().stableKey(), percent, channel->muted().get());
    if (channel->active().get()) sendGain(channel);
}

void MixerViewModel::toggleMute(const std::shared_ptr<ChannelState>& channel) {
    const bool muted = !channel->muted().get();
    channel->setMuted(muted);
    remember(channel->app().get().stableKey(), channel->gainPercent().get(), muted);
    if (channel->active().get()) sendMuted(channel);
}

void MixerViewModel::dismissChannel(const std::shared_ptr<ChannelState>& channel) {
    const std::uint32_t id = channel->objectID();
    const bool wasActive = channel->active().get();
    const std::string key = channel->stableKey();
    // Forgotten as well, so an application that is still audible returns at the next pass with 100
    // percent and unmuted.
    rememberedSettings_.modify([&](RememberedSettings& settings) { settings.erase(key); });
    channels_.modify([&](ChannelList& channels) {
        std::erase_if(channels, [&](const auto& listed) { return listed->stableKey() == key; });
    });
    // A session still being built is not active yet; startTap() removes it when it finds the
    // channel unlisted.
    if (!wasActive) return;
    Task::start(mainExecutor(), [self = shared_from_this(), id]() -> Async<void> {
        co_await self->removeUnlistedSession(id);
    });
}

void MixerViewModel::setOutput(std::optional<std::string> uid,
                               const std::shared_ptr<ChannelState>& channel) {
    channel->setOutputUID(std::move(uid));
    if (channel->active().get()) sendOutput(channel);
}

// Gain and id are captured when the task is created, so a later change travels in a task of its
// own and does not alter this one.
void MixerViewModel::sendGain(const std::shared_ptr<ChannelState>& channel) {
    Task::start(
        mainExecutor(),
        [self = shared_from_this(), gain = MixerMath::percentToGain(channel->gainPercent().get()),
         id = channel->objectID()]() -> Async<void> {
            co_await self->hardware_->setGain(gain, id);
        });
}

void MixerViewModel::sendMuted(const std::shared_ptr<ChannelState>& channel) {
    Task::start(mainExecutor(),
                [self = shared_from_this(), muted = channel->muted().get(),
                 id = channel->objectID()]() -> Async<void> {
                    co_await self->hardware_->setMuted(muted, id);
                });
}

void MixerViewModel::sendOutput(const std::shared_ptr<ChannelState>& channel) {
    Task::start(mainExecutor(),
                [self = shared_from_this(), channel, uid = channel->outputUID().get(),
                 id = channel->objectID()]() -> Async<void> {
                    // A reroute builds a session; once quit has begun nothing may be built.
                    if (self->isQuitting_.get()) co_return;
                    // A successful reroute returns no text, which clears an earlier error.
                    channel->setLastError(co_await self->awaitRebuild(
                        *channel, id, self->hardware_->setOutput(uid, id)));
                });
}

// A UID that is not in the list loaded by bootstrap(), such as that of an unplugged device, gets
// the generic name.
std::string MixerViewModel::outputName(const std::optional<std::string>& uid) const {
    if (!uid) return "System Output";
    for (const AudioOutputDevice& device : outputDevices_.get()) {
        if (device.uid() == *uid) return device.name();
    }
    return "Device";
}

// The new value is shown before the engine has it; a later refreshMaster() corrects it if the
// reading differs by more than the dead band.
void MixerViewModel::setMaster(double volume) {
    masterVolume_.set(volume);
    Task::start(mainExecutor(),
                [self = shared_from_this(), value = static_cast<float>(volume)]() -> Async<void> {
                    co_await self->hardware_->setMasterVolume(value);
                });
}

// Idle channels are reset and remembered too, while outputs stay as they are.
void MixerViewModel::resetAllVolumes() {
    for (const std::shared_ptr<ChannelState>& channel : channels_.get()) {
        channel->setGainPercent(100);
        channel->setMuted(false);
        remember(channel->stableKey(), 100, false);
        if (!channel->active().get()) continue;
        // One task each, as for the user's own changes: a change made right after must not
        // reach the engine between the two.
        sendGain(channel);
        sendMuted(channel);
    }
}

void MixerViewModel::everythingToSystemOutput() {
    Task::start(mainExecutor(), [self = shared_from_this()]() -> Async<void> {
        const ChannelList channels = self->channels_.get();
        for (const std::shared_ptr<ChannelState>& channel : channels) {
            // Inactive channels are changed too, so their next build uses the system output.
            channel->setOutputUID(std::nullopt);
            // Checked for each channel, because quitting may begin while an earlier reroute is
            // awaited.
            if (!channel->active().get() || self->isQuitting_.get()) continue;
            const std::uint32_t id = channel->objectID();
            co_await self->awaitRebuild(*channel, id, self->hardware_->setOutput(std::nullopt, id));
        }
    });
}

Async<void> MixerViewModel::teardownForQuit() {
    // Every later build is refused on the main actor, and a build decided earlier was handed to
    // the engine's serial actor before this teardown, so the teardown finds it.
    isQuitting_.set(true);
    if (pollTask_.get()) pollTask_.get().cancel();
    if (permissionMonitorTask_.get()) permissionMonitorTask_.get().cancel();
    // A capture probe holds a tap and an aggregate device while it listens: cut it short and let
    // it destroy them before the teardown.
    const std::vector<Task> probes = probeTasks_.get();
    // All probes are cancelled before the first is awaited, so they wind down together instead of
    // one after another.
    for (const Task& probe : probes) probe.cancel();
    for (const Task& probe : probes) co_await probe.value();
    // Goes round until the engine holds only sessions whose teardown failed in this round. If 7
    // failed and {7} is left, it ends; if {7, 9} is left, 9 appeared meanwhile and another round
    // follows. An empty list ends it at once.
    for (;;) {
        const std::vector<HardwareTeardownResult> results = co_await hardware_->teardownAll();
        std::unordered_set<std::uint32_t> retrying;
        for (const HardwareTeardownResult& result : results) {
            if (!result.restored()) retrying.insert(result.appID);
        }
        const std::vector<std::uint32_t> left = co_await hardware_->controlledAppIDs();
        if (std::all_of(left.begin(), left.end(),
                        [&](std::uint32_t id) { return retrying.contains(id); })) {
            co_return;
        }
    }
}

// Update check.

void MixerViewModel::checkForUpdates() {
    if (!updates_->isAvailable()) {
        updateMessage_.set(
            UpdateCheckOutcome::unavailable(
                updates_->unavailableReason().value_or("Updates are unavailable in this build."))
                .message());
        return;
    }
    // Each check takes a new number, and the callback and timeout below carry it. A timeout of
    // check 1 that fires during check 2 finds a different number and changes nothing.
    updateCheckGeneration_.set(updateCheckGeneration_.get() + 1);
    const int generation = updateCheckGeneration_.get();
    updateMessage_.set(UpdateCheckOutcome::checking().message());
    // Installed before the check starts, so that an early outcome is not missed.
    updates_->setOnOutcome(
        [weak = weak_from_this(), generation](const UpdateCheckOutcome& outcome) {
            const std::shared_ptr<MixerViewModel> self = weak.lock();
            if (self && self->updateCheckGeneration_.get() == generation) {
                self->updateMessage_.set(outcome.message());
            }
        });
    updates_->checkForUpdates();
    Task::start(mainExecutor(), [weak = weak_from_this(), generation]() -> Async<void> {
        co_await concurrency::sleepFor(std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(UpdateCheckOutcome::timeoutSeconds)));
        const std::shared_ptr<MixerViewModel> self = weak.lock();
        if (!self) co_return;
        // The timeout replaces only the checking message, so an outcome that came first stays on
        // display.
        if (self->updateCheckGeneration_.get() == generation &&
            self->updateMessage_.get() == UpdateCheckOutcome::checking().message()) {
            self->updateMessage_.set(UpdateCheckOutcome::timedOut().message());
        }
    });
}

}  // namespace tavrin::model
