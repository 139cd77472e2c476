#pragma once
// The simulated system's own windows, beside the panel: a small control window to start and stop
// the demo applications, plug and unplug devices and forget the decision on audio access, the
// permission prompt, and the privacy setting where audio access is withdrawn and given again.
// The decision is remembered per user, in `decisions`, as the real system remembers it.

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "simulator/DemoScene.h"
#include "simulator/PermissionDecisionFile.h"

namespace tavrin::ui {

class SimulatedSystem final : public QObject {
    Q_OBJECT

  public:
    // Gives the permission store the remembered decision and answers permission requests with
    // the prompt.
    SimulatedSystem(simulator::DemoScene& scene, simulator::PermissionDecisionFile decisions,
                    QObject* parent = nullptr);
    ~SimulatedSystem() override;

    QWidget& controlWindow() { return *control_; }
    void showPrivacySettings();
    // Its windows that are shown, for the demo report.
    QList<QWidget*> visibleWindows() const;

  private:
    void showPrompt();
    // The user's decision, given to the store and remembered.
    void decide(bool allowed);
    void forgetDecision();
    void refresh();

    simulator::DemoScene& scene_;
    const simulator::PermissionDecisionFile decisions_;
    std::unique_ptr<QWidget> control_;
    std::unique_ptr<QWidget> privacy_;
    QCheckBox* privacyAllowed_ = nullptr;
    QLabel* permissionState_ = nullptr;
    std::vector<QCheckBox*> applicationBoxes_;
    std::vector<QCheckBox*> deviceBoxes_;
    QPointer<QWidget> prompt_;
    QTimer pausing_;
    QTimer refresh_;
};

}  // namespace tavrin::ui
