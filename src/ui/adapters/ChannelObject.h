#pragma once
// One channel of the model as a QML object. Each property follows one field of the channel through
// its own subscription, so a meter write notifies `level` alone.

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "platform/observation/Observation.h"

namespace tavrin::model {
class ChannelState;
class MixerViewModel;
}  // namespace tavrin::model

namespace tavrin::ui {

class ChannelObject final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY appChanged)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY appChanged)
    Q_PROPERTY(int gainPercent READ gainPercent NOTIFY gainPercentChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // Empty while the channel follows the system output.
    Q_PROPERTY(QString outputUID READ outputUID NOTIFY outputUIDChanged)
    Q_PROPERTY(QString outputName READ outputName NOTIFY outputNameChanged)
    // Empty while there is no error.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

  public:
    ChannelObject(std::shared_ptr<model::ChannelState> channel,
                  std::shared_ptr<model::MixerViewModel> mixer, QObject* parent = nullptr);
    ~ChannelObject() override;

    const std::shared_ptr<model::ChannelState>& channel() const { return channel_; }

    QString key() const;
    QString name() const;
    QString iconSource() const;
    int gainPercent() const;
    bool muted() const;
    float level() const;
    bool active() const;
    bool isPlaying() const;
    QString outputUID() const;
    QString outputName() const { return outputName_; }
    QString lastError() const;

  signals:
    void appChanged();
    void gainPercentChanged();
    void mutedChanged();
    void levelChanged();
    void activeChanged();
    void isPlayingChanged();
    void outputUIDChanged();
    void outputNameChanged();
    void lastErrorChanged();

  private:
    std::shared_ptr<model::ChannelState> channel_;
    std::shared_ptr<model::MixerViewModel> mixer_;
    QString outputName_;
    std::vector<observation::Subscription> subscriptions_;
};

// The image source of an application's icon, served by the "appicon" image provider.
QString appIconSource(const std::string& bundleID, const std::optional<std::string>& parentBundleID,
                      int pid);

}  // namespace tavrin::ui
