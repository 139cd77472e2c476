/*
 * Connects QML to the mixer model in both directions. The getters keep no copy: they read the
 * model's field at each call and convert it to a Qt type where QML needs one. The constructor
 * subscribes to those same fields, and a write emits the matching signal, which makes QML bindings
 * call the getter again. Calls from QML go straight on to the model, except that a channel object
 * is first turned into the model's own channel state.
 */
#include "ui/adapters/MixerObject.h"

#include <QVariantMap>

#include "model/AudioPermission.h"
#include "model/MixerViewModel.h"
#include "platform/appkit/Workspace.h"
#include "platform/foundation/URL.h"
#include "ui/adapters/ChannelListModel.h"
#include "ui/adapters/ChannelObject.h"
#include "ui/adapters/FieldSignal.h"

namespace tavrin::ui {
namespace {

// qobject_cast gives null for a null pointer and for an object of another class, so both end as a
// null state, and the callers then drop the request without reaching the model.
std::shared_ptr<model::ChannelState> stateOf(QObject* channel) {
    auto* object = qobject_cast<ChannelObject*>(channel);
    return object ? object->channel() : nullptr;
}

}  // namespace

MixerObject::MixerObject(std::shared_ptr<model::MixerViewModel> mixer, Actions actions,
                         QObject* parent)
    : QObject(parent),
      mixer_(std::move(mixer)),
      actions_(std::move(actions)),
      channels_(new ChannelListModel(mixer_, this)) {
    // The parameter has been moved from by now, so the model is reached through the member, as it
    // is for the channel list above. The readers below keep this reference, which holds because
    // mixer_ keeps the model alive.
    auto& m = *mixer_;
    auto follow = [this](std::function<void()> read, void (MixerObject::*signal)()) {
        emitOnWrite(this, subscriptions_, std::move(read), signal);
    };
    // The values read here are discarded; reading is what ties the field to the signal. A new
    // property with a NOTIFY signal needs its own line here, or QML keeps showing the first value
    // it read.
    follow([&m] { m.masterVolume().get(); }, &MixerObject::masterVolumeChanged);
    follow([&m] { m.masterSupported().get(); }, &MixerObject::masterSupportedChanged);
    follow([&m] { m.outputDevices().get(); }, &MixerObject::outputDevicesChanged);
    follow([&m] { m.permission().get(); }, &MixerObject::permissionChanged);
    follow([&m] { m.permissionGranted().get(); }, &MixerObject::permissionGrantedChanged);
    follow([&m] { m.isRequestingPermission().get(); }, &MixerObject::isRequestingPermissionChanged);
    follow([&m] { m.isFirstRun().get(); }, &MixerObject::isFirstRunChanged);
    follow([&m] { m.updatesAvailable().get(); }, &MixerObject::updatesAvailableChanged);
    follow([&m] { m.status().get(); }, &MixerObject::statusChanged);
}

MixerObject::~MixerObject() = default;

double MixerObject::masterVolume() const {
    return mixer_->masterVolume().get();
}
bool MixerObject::masterSupported() const {
    return mixer_->masterSupported().get();
}
QVariantList MixerObject::outputDevices() const {
    QVariantList devices;
    // The list is built afresh on each read, so QML holds a snapshot and must read the property
    // again after outputDevicesChanged.
    for (const auto& device : mixer_->outputDevices().get()) {
        devices.append(QVariantMap{{"uid", QString::fromStdString(device.uid())},
                                   {"name", QString::fromStdString(device.name())}});
    }
    return devices;
}
QString MixerObject::permission() const {
    // These strings are what QML compares against, so renaming one breaks it there. With no
    // default label, a compiler can warn when a new status is left out; until it is handled, such
    // a status reads as "unknown".
    switch (mixer_->permission().get()) {
        case model::AudioCaptureStatus::authorized:
            return QStringLiteral("authorized");
        case model::AudioCaptureStatus::denied:
            return QStringLiteral("denied");
        case model::AudioCaptureStatus::undetermined:
            return QStringLiteral("undetermined");
        case model::AudioCaptureStatus::unknown:
            break;
    }
    return QStringLiteral("unknown");
}
bool MixerObject::permissionGranted() const {
    return mixer_->permissionGranted().get();
}
bool MixerObject::isRequestingPermission() const {
    return mixer_->isRequestingPermission().get();
}
bool MixerObject::isFirstRun() const {
    return mixer_->isFirstRun().get();
}
bool MixerObject::updatesAvailable() const {
    return mixer_->updatesAvailable().get();
}
QString MixerObject::status() const {
    return QString::fromStdString(mixer_->status().get());
}

void MixerObject::onAppear() {
    mixer_->onAppear();
}
void MixerObject::onDisappear() {
    mixer_->onDisappear();
}
void MixerObject::setMaster(double volume) {
    mixer_->setMaster(volume);
}
void MixerObject::resetAllVolumes() {
    mixer_->resetAllVolumes();
}
void MixerObject::everythingToSystemOutput() {
    mixer_->everythingToSystemOutput();
}
void MixerObject::checkForUpdates() {
    mixer_->checkForUpdates();
}
void MixerObject::requestPermission() {
    mixer_->requestPermission();
}
void MixerObject::setGain(QObject* channel, int percent) {
    if (auto state = stateOf(channel)) mixer_->setGain(percent, state);
}
void MixerObject::toggleMute(QObject* channel) {
    if (auto state = stateOf(channel)) mixer_->toggleMute(state);
}
void MixerObject::dismissChannel(QObject* channel) {
    if (auto state = stateOf(channel)) mixer_->dismissChannel(state);
}
void MixerObject::setOutput(QObject* channel, const QString& uid) {
    auto state = stateOf(channel);
    if (!state) return;
    // QML hands over a plain string where the model takes an optional: "abc" becomes a set value
    // and "" becomes nullopt.
    mixer_->setOutput(uid.isEmpty() ? std::nullopt : std::optional(uid.toStdString()), state);
}
void MixerObject::openPrivacySettings() {
    if (auto url = foundation::URL::parse(model::AudioPermission::settingsURLString)) {
        appkit::Workspace::openURL(*url);
    }
}
void MixerObject::openSupport() {
    // The same condition drives supportEnabled, but QML can still call this while Support is
    // disabled, and the dereference below needs a value.
    if (!actions_.supportPage) return;
    if (auto url = foundation::URL::parse(*actions_.supportPage)) appkit::Workspace::openURL(*url);
}
void MixerObject::quit() {
    // Calling an empty std::function throws, so a mixer object made without a quit action ignores
    // the request.
    if (actions_.quit) actions_.quit();
}

}  // namespace tavrin::ui
