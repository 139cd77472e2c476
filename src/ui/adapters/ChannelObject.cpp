/*
 * Presents one channel to QML: the getters read the model's fields directly, and subscriptions
 * made in the constructor raise the matching signals when those fields are written. The output
 * name is the exception, kept as a copy because it depends on the mixer as well as on the channel.
 */
#include "ui/adapters/ChannelObject.h"

#include <QByteArray>
#include <functional>

#include "model/ChannelState.h"
#include "model/MixerViewModel.h"
#include "ui/adapters/FieldSignal.h"

namespace tavrin::ui {
namespace {

QString fromOptional(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// The URL-safe alphabet has no slash or plus sign, so an identifier cannot split into extra path
// segments.
QString encoded(const std::string& text) {
    return QString::fromLatin1(QByteArray::fromStdString(text).toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

// Pid 42 with bundle "a.b" and no parent ends in 42/YS5i/-. A lone "-" cannot be an encoded
// identifier, since even one byte encodes to two characters.
QString appIconSource(const std::string& bundleID, const std::optional<std::string>& parentBundleID,
                      int pid) {
    // "-" stands for an absent parent, so that an empty identifier stays distinguishable.
    return QStringLiteral("image://appicon/%1/%2/%3")
        .arg(pid)
        .arg(encoded(bundleID))
        .arg(parentBundleID ? encoded(*parentBundleID) : QStringLiteral("-"));
}

ChannelObject::ChannelObject(std::shared_ptr<model::ChannelState> channel,
                             std::shared_ptr<model::MixerViewModel> mixer, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), mixer_(std::move(mixer)) {
    // The lambdas below keep this plain reference. channel_ holds the state alive, and
    // subscriptions_, declared after it, is destroyed first.
    auto& ch = *channel_;
    // The value read is dropped: the read is there to tie the subscription to that one field.
    auto follow = [this](std::function<void()> read, void (ChannelObject::*signal)()) {
        emitOnWrite(this, subscriptions_, std::move(read), signal);
    };
    // One signal serves both name and iconSource, which are derived from the same field.
    follow([&ch] { ch.app().get(); }, &ChannelObject::appChanged);
    follow([&ch] { ch.gainPercent().get(); }, &ChannelObject::gainPercentChanged);
    follow([&ch] { ch.muted().get(); }, &ChannelObject::mutedChanged);
    follow([&ch] { ch.level().get(); }, &ChannelObject::levelChanged);
    follow([&ch] { ch.active().get(); }, &ChannelObject::activeChanged);
    follow([&ch] { ch.isPlaying().get(); }, &ChannelObject::isPlayingChanged);
    follow([&ch] { ch.outputUID().get(); }, &ChannelObject::outputUIDChanged);
    follow([&ch] { ch.lastError().get(); }, &ChannelObject::lastErrorChanged);
    // The output's name depends on the channel's UID and on the model's device list.
    // The name is read again before the signal, which comes before the subscription re-reads.
    auto readOutputName = [this] {
        outputName_ = QString::fromStdString(mixer_->outputName(channel_->outputUID().get()));
    };
    // The same function is the tracked read and the refresh, so the copy is already new when QML
    // reacts to the signal.
    subscriptions_.push_back(observation::observe(readOutputName, [this, readOutputName] {
        readOutputName();
        emit outputNameChanged();
    }));
}

ChannelObject::~ChannelObject() = default;

QString ChannelObject::key() const {
    return QString::fromStdString(channel_->stableKey());
}
QString ChannelObject::name() const {
    return QString::fromStdString(channel_->app().get().name());
}
// Parent, bundle and pid all go into the source, so a change in one of them gives a new source and
// QML requests the image again.
QString ChannelObject::iconSource() const {
    const auto& app = channel_->app().get();
    return appIconSource(app.bundleID(), app.parentBundleID(), app.pid());
}
int ChannelObject::gainPercent() const {
    return channel_->gainPercent().get();
}
bool ChannelObject::muted() const {
    return channel_->muted().get();
}
float ChannelObject::level() const {
    return channel_->level().get();
}
bool ChannelObject::active() const {
    return channel_->active().get();
}
bool ChannelObject::isPlaying() const {
    return channel_->isPlaying().get();
}
// An absent value reaches QML as an empty string, because the property has no separate null state.
QString ChannelObject::outputUID() const {
    return fromOptional(channel_->outputUID().get());
}
QString ChannelObject::lastError() const {
    return fromOptional(channel_->lastError().get());
}

}  // namespace tavrin::ui
