/*
 * Gives QML a read-only view of the mixer and a set of calls to change it. No property has a WRITE
 * accessor, so a control sends its change through an invokable method and sees the result only
 * when the model's field is written and the NOTIFY signal makes the binding read again. The two
 * CONSTANT properties have no signal, so what they return must stay the same after construction.
 */
#pragma once
// The model as a QML object: its fields as properties, each fed by a subscription of its own, its
// operations as invokable methods, and the panel's own actions (settings link, support page, quit).

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/observation/Observation.h"

namespace tavrin::model {
class MixerViewModel;
}

namespace tavrin::ui {

class ChannelListModel;

class MixerObject final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::ui::ChannelListModel* channels READ channels CONSTANT)
    Q_PROPERTY(double masterVolume READ masterVolume NOTIFY masterVolumeChanged)
    Q_PROPERTY(bool masterSupported READ masterSupported NOTIFY masterSupportedChanged)
    // Each device as {uid, name}, in the model's order.
    Q_PROPERTY(QVariantList outputDevices READ outputDevices NOTIFY outputDevicesChanged)
    // "authorized", "denied", "undetermined" or "unknown".
    Q_PROPERTY(QString permission READ permission NOTIFY permissionChanged)
    Q_PROPERTY(bool permissionGranted READ permissionGranted NOTIFY permissionGrantedChanged)
    Q_PROPERTY(bool isRequestingPermission READ isRequestingPermission NOTIFY
                   isRequestingPermissionChanged)
    Q_PROPERTY(bool isFirstRun READ isFirstRun NOTIFY isFirstRunChanged)
    Q_PROPERTY(bool updatesAvailable READ updatesAvailable NOTIFY updatesAvailableChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool supportEnabled READ supportEnabled CONSTANT)

  public:
    // Supplied once at construction and not changed later, which supportEnabled relies on as a
    // CONSTANT property.
    struct Actions {
        std::optional<std::string> supportPage;  // absent: Support is disabled
        std::function<void()> quit;              // asks the application to terminate
    };

    // The mixer must not be null: the constructor dereferences it at once to subscribe, and the
    // getters do so without a check.
    MixerObject(std::shared_ptr<model::MixerViewModel> mixer, Actions actions,
                QObject* parent = nullptr);
    ~MixerObject() override;

    // The reference is to the member itself; copy the pointer to keep the model beyond this
    // object's life.
    const std::shared_ptr<model::MixerViewModel>& mixer() const { return mixer_; }

    ChannelListModel* channels() const { return channels_; }
    double masterVolume() const;
    bool masterSupported() const;
    QVariantList outputDevices() const;
    QString permission() const;
    bool permissionGranted() const;
    bool isRequestingPermission() const;
    bool isFirstRun() const;
    bool updatesAvailable() const;
    QString status() const;
    bool supportEnabled() const { return actions_.supportPage.has_value(); }

    Q_INVOKABLE void onAppear();
    Q_INVOKABLE void onDisappear();
    Q_INVOKABLE void setMaster(double volume);
    Q_INVOKABLE void resetAllVolumes();
    Q_INVOKABLE void everythingToSystemOutput();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void requestPermission();
    // The channel is expected to be a ChannelObject; with null or another class the call does
    // nothing. The same holds for the other calls that take a channel.
    Q_INVOKABLE void setGain(QObject* channel, int percent);
    Q_INVOKABLE void toggleMute(QObject* channel);
    Q_INVOKABLE void dismissChannel(QObject* channel);
    // An empty UID: follow the system output.
    Q_INVOKABLE void setOutput(QObject* channel, const QString& uid);
    Q_INVOKABLE void openPrivacySettings();
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void quit();

  signals:
    // The signals carry no value, so a receiver calls the matching getter to learn the new one.
    void masterVolumeChanged();
    void masterSupportedChanged();
    void outputDevicesChanged();
    void permissionChanged();
    void permissionGrantedChanged();
    void isRequestingPermissionChanged();
    void isFirstRunChanged();
    void updatesAvailableChanged();
    void statusChanged();

  private:
    std::shared_ptr<model::MixerViewModel> mixer_;
    Actions actions_;
    // A child of this object, deleted by QObject's destructor; callers must not delete it.
    ChannelListModel* channels_;
    // The readers in here refer to the model and the emitters to this object. Declared last, the
    // vector is destroyed first, while mixer_ still holds its share of the model.
    std::vector<observation::Subscription> subscriptions_;
};

}  // namespace tavrin::ui
