// The model's QML objects over a model on the simulated machine.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "support/ModelFixture.h"
#include "ui/adapters/ChannelListModel.h"
#include "ui/adapters/ChannelObject.h"
#include "ui/adapters/MixerObject.h"

namespace tavrin::ui {
namespace {

using model::Access;
using model::AudioCaptureStatus;

// The constructor only adds the three applications and grants access. The list gets its rows at
// the first reconcile(), which each test calls itself, so spies can be attached before any row
// exists.
class AdapterTest : public model::ModelTest {
  protected:
    AdapterTest() {
        for (const auto& app : apps) {
            ids.push_back(addApp(app.pid, app.bundleID, app.name));
        }
        grant();
    }

    // Returns the keys in row order, so comparing against a vector checks the order as well as
    // which rows exist.
    std::vector<std::string> rowKeys() const {
        std::vector<std::string> keys;
        for (int i = 0; i < list().count(); ++i) keys.push_back(list().at(i)->key().toStdString());
        return keys;
    }
    ChannelListModel& list() const { return *mixer.channels(); }
    // Null when no row has the key. The tests use the result without checking it, so ask only
    // after a reconcile() has built the rows.
    ChannelObject* row(const std::string& key) const {
        for (int i = 0; i < list().count(); ++i) {
            if (list().at(i)->key().toStdString() == key) return list().at(i);
        }
        return nullptr;
    }

    struct App {
        pid_t pid;
        std::string bundleID;
        std::string name;
    };
    const std::vector<App> apps{{701, "app.demo.alpha", "Alpha"},
                                {702, "app.demo.beta", "Beta"},
                                {703, "app.demo.gamma", "Gamma"}};
    // Filled in the order of apps: ids[0] is the audio object of Alpha, ids[1] of Beta.
    std::vector<AudioObjectID> ids;
    // Members are built before the constructor's body runs, so the mixer already observes the
    // model when the applications are added.
    MixerObject mixer{model, {}};
};

TEST_F(AdapterTest, RowsAreInsertedMovedAndRemovedOneAtATimeAndKeepTheirObjects) {
    // The spies must exist before the first reconcile(), or its three inserts would go uncounted.
    QSignalSpy resets(&list(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&list(), &QAbstractItemModel::rowsInserted);
    QSignalSpy moves(&list(), &QAbstractItemModel::rowsMoved);
    QSignalSpy removes(&list(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy counts(&list(), &ChannelListModel::countChanged);

    reconcile();
    EXPECT_EQ(rowKeys(),
              (std::vector<std::string>{"app.demo.alpha", "app.demo.beta", "app.demo.gamma"}));
    EXPECT_EQ(inserts.count(), 3);
    // Kept to compare addresses later: a row that moves must bring its object along, not get a new
    // one.
    ChannelObject* alpha = row("app.demo.alpha");

    // Alpha goes idle at the second pass without it and moves behind the playing channels.
    machine.setRunningOutput(ids[0], false);
    reconcile();
    reconcile();
    EXPECT_EQ(rowKeys(),
              (std::vector<std::string>{"app.demo.beta", "app.demo.gamma", "app.demo.alpha"}));
    // How many moves lead to the new order is left open; that no reset was used is checked at the
    // end.
    EXPECT_GE(moves.count(), 1);
    EXPECT_EQ(row("app.demo.alpha"), alpha);
    EXPECT_FALSE(alpha->isPlaying());

    // The front channel is now Beta. Its row goes within this call, with no reconcile() in
    // between.
    model->dismissChannel(model->channels().get().front());
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"app.demo.gamma", "app.demo.alpha"}));
    EXPECT_EQ(removes.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(list().count(), 2);
    // At least one change for the inserts (0 to 3) and one for the removal (3 to 2).
    EXPECT_GE(counts.count(), 2);
    EXPECT_EQ(list().data(list().index(1), ChannelListModel::ChannelRole).value<QObject*>(), alpha);
}

TEST_F(AdapterTest, AMeterWriteNotifiesOnlyThatChannelsLevel) {
    reconcile();
    ChannelObject* alpha = row("app.demo.alpha");
    ChannelObject* beta = row("app.demo.beta");
    // A QSignalSpy can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QSignalSpy>> otherSignals;
    for (auto* object : {static_cast<QObject*>(alpha), static_cast<QObject*>(beta),
                         static_cast<QObject*>(&mixer), static_cast<QObject*>(&list())}) {
        const QMetaObject* meta = object->metaObject();
        // Starting at methodOffset() leaves out inherited signals. For the list that includes
        // dataChanged, which therefore gets a spy of its own below.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal) continue;
            // Only Alpha's levelChanged is exempt; the same signal on Beta is still watched.
            if (object == alpha && method.name() == "levelChanged") continue;
            otherSignals.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }
    QSignalSpy level(alpha, &ChannelObject::levelChanged);
    QSignalSpy dataChanges(&list(), &QAbstractItemModel::dataChanged);

    // The front channel is Alpha, as the first reconcile() keeps the order in which the
    // applications were added.
    model->channels().get().front()->setLevel(0.5f);
    model->channels().get().front()->setLevel(0.5f);  // unchanged, still a write

    // Two writes of 0.5 give two signals. Dropping the notification for an equal value would make
    // this 1.
    EXPECT_EQ(level.count(), 2);
    EXPECT_FLOAT_EQ(alpha->level(), 0.5f);
    EXPECT_EQ(dataChanges.count(), 0);
    for (const auto& spy : otherSignals) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
}

TEST_F(AdapterTest, EveryFieldReachesItsProperty) {
    reconcile();
    auto channel = model->channels().get().front();
    // Writes go to the model's channel and reads to its QML object, so each expectation crosses
    // the adapter.
    ChannelObject* object = row(channel->stableKey());
    channel->setLastError("AudioDeviceStart failed (OSStatus -50)");
    channel->setMuted(true);
    channel->setGainPercent(150);
    EXPECT_EQ(object->lastError(), "AudioDeviceStart failed (OSStatus -50)");
    EXPECT_TRUE(object->muted());
    EXPECT_EQ(object->gainPercent(), 150);
    EXPECT_TRUE(object->active());
    EXPECT_EQ(object->name(), "Alpha");
    // The path carries the pid, 701 for Alpha; what follows it is left open here.
    EXPECT_TRUE(object->iconSource().startsWith("image://appicon/701/"));
    channel->setLastError(std::nullopt);
    // QML has no optional string, so an absent error reads as an empty one.
    EXPECT_EQ(object->lastError(), "");
}

TEST_F(AdapterTest, OutputNameFollowsTheUIDAndTheDeviceList) {
    machine.addDevice({.uid = "hp-uid", .name = "Headphones"});
    reconcile();
    model->onAppear();  // fetches the device list
    runtime.runUntilIdle();
    // The fetched list outlives the panel's disappearance: the names below are still looked up in
    // it.
    model->onDisappear();
    ChannelObject* alpha = row("app.demo.alpha");
    QSignalSpy names(alpha, &ChannelObject::outputNameChanged);
    const struct {
        QString uid;
        // An empty UID names the system's output, a listed one its device, and an unlisted one
        // falls back to a general word while the UID itself is kept.
        QString name;
    } cases[] = {{"", "System Output"}, {"hp-uid", "Headphones"}, {"unplugged-uid", "Device"}};
    for (const auto& c : cases) {
        mixer.setOutput(alpha, c.uid);
        EXPECT_EQ(alpha->outputUID(), c.uid);
        EXPECT_EQ(alpha->outputName(), c.name) << c.uid.toStdString();
    }
    // One notification for each of the three assignments, the first included.
    EXPECT_EQ(names.count(), 3);
    const auto devices = mixer.outputDevices();
    // A fatal check, because devices[1] is read next.
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[1].toMap()["uid"].toString(), "hp-uid");
    EXPECT_EQ(devices[1].toMap()["name"].toString(), "Headphones");
}

TEST_F(AdapterTest, OperationsReachTheModel) {
    reconcile();
    ChannelObject* alpha = row("app.demo.alpha");
    mixer.setGain(alpha, 58);
    mixer.toggleMute(alpha);
    // Both changes can be read at once, before the runtime has run any queued work.
    EXPECT_EQ(alpha->gainPercent(), 58);
    EXPECT_TRUE(alpha->muted());
    runtime.runUntilIdle();
    mixer.resetAllVolumes();
    // A reset returns the gain from 58 to 100 and also lifts the mute.
    EXPECT_EQ(alpha->gainPercent(), 100);
    EXPECT_FALSE(alpha->muted());
    mixer.setMaster(0.25);
    EXPECT_DOUBLE_EQ(mixer.masterVolume(), 0.25);
    // Not a channel object: nothing happens.
    QObject stranger;
    mixer.setGain(&stranger, 10);
    mixer.dismissChannel(nullptr);
    EXPECT_EQ(list().count(), 3);
    mixer.dismissChannel(alpha);
    // The row leaves the list within the call, without another reconcile().
    EXPECT_EQ(list().count(), 2);
}

TEST_F(AdapterTest, PermissionReadsAsItsName) {
    const struct {
        AudioCaptureStatus status;
        const char* name;
    } cases[] = {{AudioCaptureStatus::authorized, "authorized"},
                 {AudioCaptureStatus::denied, "denied"},
                 {AudioCaptureStatus::undetermined, "undetermined"},
                 {AudioCaptureStatus::unknown, "unknown"}};
    QSignalSpy granted(&mixer, &MixerObject::permissionGrantedChanged);
    for (const auto& c : cases) {
        Access::setPermission(*model, c.status);
        EXPECT_EQ(mixer.permission(), c.name);
        EXPECT_EQ(mixer.permissionGranted(), c.status == AudioCaptureStatus::authorized);
    }
    // The property reads true, false, false, false, which is at most two changes, yet four signals
    // are expected: one for each write of the permission.
    EXPECT_EQ(granted.count(), 4);
}

TEST_F(AdapterTest, SupportIsEnabledOnlyWithAnAddress) {
    EXPECT_FALSE(mixer.supportEnabled());
    // A second object over the same model; only the first option differs from the fixture's mixer.
    MixerObject withSupport(model, {std::string("https://tavrin.app/support"), {}});
    EXPECT_TRUE(withSupport.supportEnabled());
}

}  // namespace
}  // namespace tavrin::ui
