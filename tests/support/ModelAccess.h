/*
 * Gives tests a way past the model's private section: static functions take a model by reference
 * and forward to one of its members or coroutines. The struct keeps no state, so what a test reads
 * or changes here is the live model. Returned references belong to the model and must not outlive
 * it.
 */
#pragma once
// The model's private parts that tests and benchmarks drive or look at.

#include <optional>
#include <string>
#include <unordered_set>

#include "engine/HardwareController.h"
#include "model/MixerViewModel.h"
#include "updates/FeedUpdateController.h"

namespace tavrin::model {

struct MixerViewModelTestAccess {
    using RememberedSetting = MixerViewModel::RememberedSetting;

    static HardwareController& hardware(MixerViewModel& model) { return *model.hardware_; }
    static FeedUpdateController& updates(MixerViewModel& model) { return *model.updates_; }
    // Hands back the coroutine without driving it; the caller has to await it or pass it to
    // TestRuntime::run().
    static concurrency::Async<void> reconcile(MixerViewModel& model) { return model.reconcile(); }
    static concurrency::Async<void> pollMeters(MixerViewModel& model) { return model.pollMeters(); }
    static concurrency::Async<void> refreshMaster(MixerViewModel& model) {
        return model.refreshMaster();
    }
    static const concurrency::Task& pollTask(MixerViewModel& model) {
        return model.pollTask_.get();
    }
    static const concurrency::Task& monitorTask(MixerViewModel& model) {
        return model.permissionMonitorTask_.get();
    }
    static std::optional<RememberedSetting> remembered(MixerViewModel& model,
                                                       const std::string& key) {
        // Searches with find, so an unknown key gives nullopt and adds no entry. A hit is returned
        // as a copy that later changes to the map do not reach.
        const auto& settings = model.rememberedSettings_.get();
        const auto found = settings.find(key);
        if (found == settings.end()) return std::nullopt;
        return found->second;
    }
    static const std::unordered_set<std::uint32_t>& audibleIDs(MixerViewModel& model) {
        return model.audibleIDs_.get();
    }
    static int updateGeneration(MixerViewModel& model) {
        return model.updateCheckGeneration_.get();
    }
    // As a read of the permission would leave it.
    static void setPermission(MixerViewModel& model, AudioCaptureStatus status) {
        model.setPermission(status);
    }
};

using Access = MixerViewModelTestAccess;

}  // namespace tavrin::model
