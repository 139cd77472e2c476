/*
 * Plays the operating system's part in the demo: its windows start and stop applications, plug
 * devices and decide on audio access. Clicks go from the boxes to the scene, and decisions go to
 * the shared PermissionStore and the decision file. refresh() carries state the other way, from
 * the store and the scene into the widgets, after each decision and once a second for changes made
 * elsewhere. A permission request enters through the store's listener, is queued to this object's
 * thread and ends in the prompt, whose result takes the same path as a click in the privacy
 * window.
 */
#include "ui/demo/SimulatedSystem.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "simulator/PermissionStore.h"

namespace tavrin::ui {
namespace {

using simulator::PermissionStore;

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

// What the permission library's preflight answers for a decision: not determined without one.
int preflightOf(std::optional<bool> allowed) {
    // The outer test is for a decision at all, the inner one for its value: true gives 0, false
    // gives 1 and an empty optional gives 2, the numbers permissionText() reads.
    return allowed ? (*allowed ? 0 : 1) : 2;
}

}  // namespace

SimulatedSystem::SimulatedSystem(simulator::DemoScene& scene,
                                 simulator::PermissionDecisionFile decisions, QObject* parent)
    : QObject(parent),
      scene_(scene),
      decisions_(std::move(decisions)),
      control_(std::make_unique<QWidget>()) {
    auto& store = PermissionStore::shared();
    store.setPreflight(preflightOf(decisions_.decision()));
    store.setRequestAnswer(PermissionStore::Answer::never, true);
    // Called on the requesting thread; the prompt belongs to the main thread.
    store.setPendingRequestListener([this] {
        // Requests in quick succession queue several calls; showPrompt() ignores those it no
        // longer needs.
        QMetaObject::invokeMethod(this, &SimulatedSystem::showPrompt, Qt::QueuedConnection);
    });

    control_->setWindowTitle(QStringLiteral("Simulated system"));
    // Widgets added to the layout become children of the control window, which deletes them. The
    // pointers kept in the members are only borrowed.
    auto* layout = new QVBoxLayout(control_.get());
    auto* note = new QLabel(QStringLiteral(
        "Tavrin runs on this simulated audio machine. Start and stop its applications and plug "
        "and unplug its devices here."));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* apps = new QGroupBox(QStringLiteral("Applications"));
    auto* appsLayout = new QVBoxLayout(apps);
    // The position is the link between a box and its application: box i starts, stops and shows
    // application i, so the scene's list must keep its order while this object lives. The device
    // boxes below work the same way.
    for (std::size_t i = 0; i < scene_.applications().size(); ++i) {
        auto* box = new QCheckBox(QString::fromStdString(scene_.applications()[i].title));
        box->setObjectName(QStringLiteral("applicationBox"));
        // toggled() also fires when code changes the box, which is why refresh() blocks the box's
        // signals.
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
    // A button text needs "&&" to show one ampersand, as a single one marks a shortcut. The window
    // title below takes it plainly.
    auto* openPrivacy = new QPushButton(QStringLiteral("Privacy && Security…"));
    connect(openPrivacy, &QPushButton::clicked, this, &SimulatedSystem::showPrivacySettings);
    // Asks again at the next request, as on the first run.
    auto* forget = new QPushButton(QStringLiteral("Forget Decision"));
    forget->setObjectName(QStringLiteral("forgetDecisionButton"));
    forget->setToolTip(QStringLiteral("Forget whether Tavrin may record audio: it asks again"));
    connect(forget, &QPushButton::clicked, this, &SimulatedSystem::forgetDecision);
    permissionRow->addWidget(permissionState_, 1);
    permissionRow->addWidget(openPrivacy);
    permissionRow->addWidget(forget);
    layout->addLayout(permissionRow);

    privacy_ = std::make_unique<QWidget>();
    privacy_->setWindowTitle(QStringLiteral("Privacy & Security — Audio Recording"));
    auto* privacyLayout = new QVBoxLayout(privacy_.get());
    auto* privacyNote = new QLabel(
        QStringLiteral("Allow the applications below to record this computer's audio output."));
    privacyNote->setWordWrap(true);
    privacyLayout->addWidget(privacyNote);
    privacyAllowed_ = new QCheckBox(QStringLiteral("Tavrin"));
    // clicked(), unlike toggled(), is not emitted by setChecked(), so refresh() can set this box
    // without recording a decision the user did not make.
    connect(privacyAllowed_, &QCheckBox::clicked, this, &SimulatedSystem::decide);
    privacyLayout->addWidget(privacyAllowed_);

    // Single shot and started again by hand, because the length of the next spell is asked of the
    // scene after each toggle and need not equal the last.
    pausing_.setSingleShot(true);
    connect(&pausing_, &QTimer::timeout, this, [this] {
        scene_.togglePausing();
        pausing_.start(scene_.pausingSpell());
    });
    pausing_.start(scene_.pausingSpell());
    connect(&refresh_, &QTimer::timeout, this, &SimulatedSystem::refresh);
    refresh_.start(1000);
    // Fills in the label and the boxes now; they would otherwise wait a second for the first tick.
    refresh();
}

SimulatedSystem::~SimulatedSystem() {
    // The listener captures `this`, and the store is shared, so a listener left in place would
    // call into a destroyed object.
    PermissionStore::shared().setPendingRequestListener({});
}

void SimulatedSystem::refresh() {
    const int preflight = PermissionStore::shared().preflight();
    permissionState_->setText(permissionText(preflight));
    // Denied (1) and not asked yet (2) both leave the box clear; only the label tells them apart.
    privacyAllowed_->setChecked(preflight == 0);
    for (std::size_t i = 0; i < applicationBoxes_.size(); ++i) {
        // Without the blocker, setChecked() would emit toggled() and start or stop the application
        // that is only being shown.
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
    // show() does nothing for a window that is already open, perhaps behind others, so it is also
    // raised and activated.
    privacy_->raise();
    privacy_->activateWindow();
}

QList<QWidget*> SimulatedSystem::visibleWindows() const {
    QList<QWidget*> windows;
    // The prompt's entry is null before the first request and again once a closed prompt is
    // deleted.
    for (QWidget* window : {control_.get(), privacy_.get(), prompt_.data()}) {
        if (window && window->isVisible()) windows.append(window);
    }
    return windows;
}

void SimulatedSystem::decide(bool allowed) {
    // The store is set before the file is written, so the decision holds for this run even when it
    // cannot be remembered; that failure only gives a warning.
    PermissionStore::shared().setPreflight(allowed ? 0 : 1);
    if (!decisions_.remember(allowed)) {
        qWarning("The simulated system cannot remember its decision in %s",
                 qPrintable(QString::fromStdString(decisions_.file().string())));
    }
    refresh();
}

void SimulatedSystem::forgetDecision() {
    PermissionStore::shared().setPreflight(preflightOf(std::nullopt));
    decisions_.forget();
    refresh();
}

void SimulatedSystem::showPrompt() {
    // One prompt answers all waiting requests, so a second is not opened beside it. A queued call
    // that arrives after they were answered finds none pending and shows nothing.
    if (prompt_ || PermissionStore::shared().pendingRequests() == 0) return;
    // An ordinary window, not a modal one: the panel, the tray icon and the other windows go on
    // working while the request waits, so the panel shows it pending. It does not take the focus
    // when it shows, which would hide the panel.
    auto* prompt = new QDialog;
    prompt->setWindowTitle(QStringLiteral("Audio Recording"));
    // Deletion after closing clears the QPointer `prompt_`, which lets a later request open a new
    // prompt.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(prompt);
    auto* text = new QLabel(
        QStringLiteral("“Tavrin” would like to record this computer's audio.\n\nAllow it in "
                       "Privacy & Security, or here."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Don't Allow"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("dontAllowButton"));
    auto* allow = buttons->addButton(QStringLiteral("Allow"), QDialogButtonBox::AcceptRole);
    allow->setObjectName(QStringLiteral("allowButton"));
    allow->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, prompt, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, prompt, &QDialog::reject);
    layout->addWidget(buttons);
    // Closed any other way, it refuses, as Don't Allow does.
    connect(prompt, &QDialog::finished, this, [this](int result) {
        const bool allowed = result == QDialog::Accepted;
        // Answers the requests that wait now; decide() then makes the same answer the standing one
        // for later.
        PermissionStore::shared().answerPendingRequests(allowed);
        decide(allowed);
    });
    prompt_ = prompt;
    // The size must be settled before it is used for centring. On an available area of 1920 by
    // 1080 at the origin, a 400 by 200 prompt goes to (959, 539) minus (199, 99), that is (760,
    // 440).
    prompt->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        prompt->move(screen->availableGeometry().center() - prompt->rect().center());
    }
    prompt->show();
}

}  // namespace tavrin::ui
