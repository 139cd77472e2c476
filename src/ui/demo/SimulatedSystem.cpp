#include "ui/demo/SimulatedSystem.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "simulator/PermissionStore.h"

namespace tavrin::ui {
namespace {

using simulator::PermissionStore;

constexpr int kPauseIntervalMs = 6000;

QString permissionText(int preflight) {
    switch (preflight) {
        case 0:
            return QStringLiteral("Audio access: allowed");
        case 1:
            return QStringLiteral("Audio access: denied");
        default:
            return QStringLiteral("Audio access: not asked yet");
    }
}

}  // namespace

SimulatedSystem::SimulatedSystem(simulator::DemoScene& scene, QObject* parent)
    : QObject(parent), scene_(scene), control_(std::make_unique<QWidget>()) {
    auto& store = PermissionStore::shared();
    store.setRequestAnswer(PermissionStore::Answer::never, true);
    // Called on the requesting thread; the prompt belongs to the main thread.
    store.setPendingRequestListener([this] {
        QMetaObject::invokeMethod(this, &SimulatedSystem::showPrompt, Qt::QueuedConnection);
    });

    control_->setWindowTitle(QStringLiteral("Simulated system"));
    auto* layout = new QVBoxLayout(control_.get());
    auto* note = new QLabel(QStringLiteral(
        "Tavrin runs on this simulated audio machine. Start and stop its applications and plug "
        "and unplug its devices here."));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* apps = new QGroupBox(QStringLiteral("Applications"));
    auto* appsLayout = new QVBoxLayout(apps);
    for (std::size_t i = 0; i < scene_.applications().size(); ++i) {
        auto* box = new QCheckBox(QString::fromStdString(scene_.applications()[i].title));
        connect(box, &QCheckBox::toggled, this,
                [this, i](bool on) { on ? scene_.start(i) : scene_.stop(i); });
        appsLayout->addWidget(box);
        applicationBoxes_.push_back(box);
    }
    layout->addWidget(apps);

    auto* devices = new QGroupBox(QStringLiteral("Devices"));
    auto* devicesLayout = new QVBoxLayout(devices);
    for (std::size_t i = 0; i < scene_.devices().size(); ++i) {
        auto* box = new QCheckBox(QString::fromStdString(scene_.devices()[i].title));
        connect(box, &QCheckBox::toggled, this,
                [this, i](bool on) { on ? scene_.plug(i) : scene_.unplug(i); });
        devicesLayout->addWidget(box);
        deviceBoxes_.push_back(box);
    }
    layout->addWidget(devices);

    auto* permissionRow = new QHBoxLayout;
    permissionState_ = new QLabel;
    auto* openPrivacy = new QPushButton(QStringLiteral("Privacy && Security…"));
    connect(openPrivacy, &QPushButton::clicked, this, &SimulatedSystem::showPrivacySettings);
    permissionRow->addWidget(permissionState_, 1);
    permissionRow->addWidget(openPrivacy);
    layout->addLayout(permissionRow);

    privacy_ = std::make_unique<QWidget>();
    privacy_->setWindowTitle(QStringLiteral("Privacy & Security — Audio Recording"));
    auto* privacyLayout = new QVBoxLayout(privacy_.get());
    auto* privacyNote = new QLabel(
        QStringLiteral("Allow the applications below to record this computer's audio output."));
    privacyNote->setWordWrap(true);
    privacyLayout->addWidget(privacyNote);
    privacyAllowed_ = new QCheckBox(QStringLiteral("Tavrin"));
    connect(privacyAllowed_, &QCheckBox::clicked, this, [this](bool allowed) {
        PermissionStore::shared().setPreflight(allowed ? 0 : 1);
        refresh();
    });
    privacyLayout->addWidget(privacyAllowed_);

    connect(&pausing_, &QTimer::timeout, this, [this] { scene_.togglePausing(); });
    pausing_.start(kPauseIntervalMs);
    connect(&refresh_, &QTimer::timeout, this, &SimulatedSystem::refresh);
    refresh_.start(1000);
    refresh();
}

SimulatedSystem::~SimulatedSystem() {
    PermissionStore::shared().setPendingRequestListener({});
}

void SimulatedSystem::refresh() {
    const int preflight = PermissionStore::shared().preflight();
    permissionState_->setText(permissionText(preflight));
    privacyAllowed_->setChecked(preflight == 0);
    for (std::size_t i = 0; i < applicationBoxes_.size(); ++i) {
        QSignalBlocker quiet(applicationBoxes_[i]);
        applicationBoxes_[i]->setChecked(scene_.isRunning(i));
    }
    for (std::size_t i = 0; i < deviceBoxes_.size(); ++i) {
        QSignalBlocker quiet(deviceBoxes_[i]);
        deviceBoxes_[i]->setChecked(scene_.isPlugged(i));
    }
}

void SimulatedSystem::showPrivacySettings() {
    refresh();
    privacy_->show();
    privacy_->raise();
    privacy_->activateWindow();
}

void SimulatedSystem::showPrompt() {
    if (prompt_ || PermissionStore::shared().pendingRequests() == 0) return;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Audio Recording"),
                                QStringLiteral("“Tavrin” would like to record this computer's "
                                               "audio.\n\nAllow it in Privacy & Security, or "
                                               "here."));
    auto* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, allow] {
        PermissionStore::shared().answerPendingRequests(box->clickedButton() == allow);
        refresh();
    });
    prompt_ = box;
    box->show();
}

}  // namespace tavrin::ui
