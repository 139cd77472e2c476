/*
 * Keeps a list of row objects in step with the mixer's channels and serves them to QML. Each
 * reported change leads to follow, which first drops the rows whose channel is gone, then walks
 * the new order and moves or inserts one row at a time. Each change to the rows sits between Qt's
 * matching begin and end calls, so views never see a half-made step.
 */
#include "ui/adapters/ChannelListModel.h"

#include <algorithm>
#include <unordered_set>

#include "model/MixerViewModel.h"
#include "ui/adapters/ChannelObject.h"

namespace tavrin::ui {

ChannelListModel::ChannelListModel(std::shared_ptr<model::MixerViewModel> mixer, QObject* parent)
    : QAbstractListModel(parent), mixer_(std::move(mixer)) {
    // The rows change outside the tracking scope: the views that the row changes create read
    // channel fields, which must not become dependencies of the list.
    subscription_ = observation::observe([this] { mixer_->channels().get(); },
                                         [this] { follow(mixer_->channels().get()); });
    // The subscription reports later changes, so the channels that exist already are loaded here.
    follow(mixer_->channels().get());
}

ChannelListModel::~ChannelListModel() = default;

ChannelObject* ChannelListModel::at(int row) const {
    // Out-of-range rows give null, including the -1 of an invalid index, which data relies on.
    return row >= 0 && row < count() ? rows_[static_cast<std::size_t>(row)].get() : nullptr;
}

ChannelObject* ChannelListModel::objectFor(const model::ChannelState* channel) const {
    auto found = std::find_if(rows_.begin(), rows_.end(),
                              [&](const auto& row) { return row->channel().get() == channel; });
    return found == rows_.end() ? nullptr : found->get();
}

void ChannelListModel::follow(const std::vector<std::shared_ptr<model::ChannelState>>& channels) {
    const int before = count();
    // A channel object stands for one ChannelState: a new state under a known key is a new row.
    std::unordered_set<const model::ChannelState*> wanted;
    for (const auto& channel : channels) wanted.insert(channel.get());
    // Runs from the back so that a removal does not shift the rows still to be checked.
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.contains(rows_[static_cast<std::size_t>(i)]->channel().get())) continue;
        beginRemoveRows({}, i, i);
        // The row's delegate still reads it until the removal has been delivered.
        auto* gone = rows_[static_cast<std::size_t>(i)].release();
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
        gone->deleteLater();
    }
    // Rows before target are already final, so the search starts at target. With rows A, B, C and
    // wanted order C, A, B, C moves from 2 to 0 and the others are then in place.
    for (int target = 0; target < static_cast<int>(channels.size()); ++target) {
        const auto& channel = channels[static_cast<std::size_t>(target)];
        auto found = std::find_if(rows_.begin() + target, rows_.end(),
                                  [&](const auto& row) { return row->channel() == channel; });
        if (found != rows_.end() && found == rows_.begin() + target) continue;
        if (found != rows_.end()) {
            const int from = static_cast<int>(found - rows_.begin());
            // The row always moves up here, so target is the destination as it stands; for a
            // downward move Qt would expect the index after the final position.
            beginMoveRows({}, from, from, {}, target);
            auto moved = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + target, std::move(moved));
            endMoveRows();
        } else {
            beginInsertRows({}, target, target);
            rows_.insert(rows_.begin() + target,
                         std::make_unique<ChannelObject>(channel, mixer_, this));
            endInsertRows();
        }
    }
    // Moves alone do not change the count, nor does one removal paired with one insertion, so
    // neither emits the signal.
    if (count() != before) emit countChanged();
}

int ChannelListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ChannelListModel::data(const QModelIndex& index, int role) const {
    auto* row = at(index.row());
    if (!row || index.parent().isValid()) return {};
    switch (role) {
        case ChannelRole:
            return QVariant::fromValue(static_cast<QObject*>(row));
        case KeyRole:
            return row->key();
        default:
            return {};
    }
}

QHash<int, QByteArray> ChannelListModel::roleNames() const {
    return {{ChannelRole, "channel"}, {KeyRole, "key"}};
}

}  // namespace tavrin::ui
