#pragma once
// The model's channel list for QML, keyed by stable key. It follows the list by inserting,
// removing and moving rows, never by a reset, so a row (and a slider being dragged in it) keeps
// its delegate when the model reorders the channels.

#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "platform/observation/Observation.h"

namespace tavrin::model {
class ChannelState;
class MixerViewModel;
}  // namespace tavrin::model

namespace tavrin::ui {

class ChannelObject;

class ChannelListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role { ChannelRole = Qt::UserRole + 1, KeyRole };

    explicit ChannelListModel(std::shared_ptr<model::MixerViewModel> mixer,
                              QObject* parent = nullptr);
    ~ChannelListModel() override;

    int count() const { return static_cast<int>(rows_.size()); }
    ChannelObject* at(int row) const;
    // The row's object for a channel of the model; null when it is not listed.
    ChannelObject* objectFor(const model::ChannelState* channel) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void countChanged();

  private:
    void follow(const std::vector<std::shared_ptr<model::ChannelState>>& channels);

    std::shared_ptr<model::MixerViewModel> mixer_;
    std::vector<std::unique_ptr<ChannelObject>> rows_;
    observation::Subscription subscription_;
};

}  // namespace tavrin::ui
